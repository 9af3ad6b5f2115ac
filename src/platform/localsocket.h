// Local stream sockets in the abstract namespace: a name that never outlives
// its process and needs no file. Any local user can connect to one, so each
// side checks who the other is with PeerUid.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Listens on the name (non-blocking, close-on-exec); the descriptor, or -1
// with errno set (EADDRINUSE: another process listens there).
int ListenLocal(const std::string& name);
// The next waiting connection of a listening socket, or -1 when none waits.
int AcceptLocal(int fd);
// Connects to the name (blocking); the descriptor, or -1.
int ConnectLocal(const std::string& name);
// The user id of the process at the other end, or -1.
long PeerUid(int fd);
// Waits up to timeout_ms for a line ending in "\n" (at most max bytes) and
// returns it without the line end; false on a timeout, a close or an error.
bool ReadLocalLine(int fd, size_t max, int timeout_ms, std::string* line);
// Writes all of text, retrying after interruptions; false on an error.
bool WriteLocal(int fd, const std::string& text);
