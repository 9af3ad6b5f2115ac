// The status page's front door. It accepts the browsers' connections itself
// and holds each one, at the cost of its socket alone, until the head of its
// request is whole; only then does a worker relay the connection to
// the HTTP library, which listens on a socket of its own in a private folder.
// So a client that sends a byte now and then ties up no thread, whatever the
// library's own limits are. The bounds: connections per address and in all,
// a time for the first byte and for the whole head, the bytes of the head,
// and the time and bytes of the whole connection.
#pragma once

#include <string>

// Listens on host:port (port 0: a free one). The port bound, or -1.
int OpenPageGate(const std::string& host, int port);
// Starts the gate's thread and its relay workers, which hand every connection
// to the library's socket at upstream (a path).
void StartPageGate(const std::string& upstream);
// Closes the listening socket and every connection, and waits for the
// threads. Harmless when not open.
void ClosePageGate();

// How many relay workers the gate runs: the library needs as many threads.
constexpr int kPageRelays = 32;
