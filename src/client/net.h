// Socket helpers shared by the volunteer and the coordinator.
//
// Owned by the client unit; no state, callable from any thread.
#pragma once

#include <netinet/in.h>

// Sends the whole text in one send call (MSG_NOSIGNAL, so a peer that has gone
// never raises SIGPIPE); returns what send returned.
int SendText(int sock, const char* text);

// Fills *address (network order) from a dotted IPv4 address or a host name:
// 0 when found, 1 when not (the address is then 0).
int ResolveHost(const char* name, in_addr* address);
