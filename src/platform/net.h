// Sockets of the volunteer's call and of the coordinator's listener: the
// set-up both need, the send, the name look-up and this host's address.
//
// No state; callable from any thread. Nothing here logs: the caller reports
// the step that failed in its own words.
#pragma once

#include <netinet/in.h>

// A TCP socket (close-on-exec) with SO_REUSEADDR asked for; -1 when none could
// be made. *reuse_set tells whether the flag was taken (the socket works either way).
int OpenStreamSocket(bool* reuse_set);

// Binds the socket to every local address on the port (0: the system picks
// one); false when refused.
bool BindAnyAddress(int sock, int port);

// True for an IPv4 address in dotted form, and for the empty text, which means
// every interface.
bool IsIPv4Address(const char* text);

// Binds the socket to the port on the IPv4 address in dotted form, or on every
// interface when the text is empty; false when the text is not an address or
// the bind is refused.
bool BindAddress(int sock, const char* ipv4, int port);

// Listens with a backlog of 128; false when refused.
bool StartListening(int sock);

// The port the socket is bound to (host order), or -1.
int BoundPort(int sock);

// SO_KEEPALIVE on; false when refused.
bool SetKeepAlive(int sock);

// O_NONBLOCK on; false when the flags could not be read or set.
bool SetNonBlocking(int sock);

// Sends the whole text in one send call (MSG_NOSIGNAL, so a peer that has gone
// never raises SIGPIPE); returns what send returned.
int SendText(int sock, const char* text);

// Fills *address (network order) from a dotted IPv4 address or a host name:
// 0 when found, 1 when not (the address is then 0).
int ResolveHost(const char* name, in_addr* address);

// Fills in this host's first non-loopback IPv4 address when the address is 0.
// False when the address is still 0 afterwards.
bool FindLocalAddress(sockaddr_in* address);
