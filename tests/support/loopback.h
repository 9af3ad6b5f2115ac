// TCP sockets on 127.0.0.1 for tests: ports that refuse, listeners on free
// ports and connections to them, and ports held as another program would hold
// them. Nothing here reaches past this machine.
#pragma once

// A socket bound to a free loopback port that never listens: while it is
// open every call to the port is refused at once. The descriptor (the caller
// closes it), or -1; *port gets the port.
int BindLoopback(int* port);
// A socket listening on a free loopback port with the backlog; as BindLoopback.
int ListenLoopback(int* port, int backlog);
// A socket listening on a free port as another program holding it would:
// with SO_REUSEADDR, and SO_REUSEPORT as well when shared, on the loopback
// address or, with every_address, on all of this machine's addresses (no
// connection is ever accepted on it). As BindLoopback.
int HoldPort(bool every_address, bool shared, int* port);
// A port that was free a moment ago on every address (bound and released
// again), picked at random below the range of outgoing connections' ports.
int FreeLoopbackPort();
// A blocking connection to the loopback port: the descriptor, or -1.
int ConnectLoopback(int port);
