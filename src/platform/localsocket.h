// Local stream sockets as socket files in the working folder, named relative
// to the current folder. A socket file is its owner's alone (mode 0600), and
// each side checks who the other is with PeerUid all the same.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Listens on the socket file of that name (non-blocking, close-on-exec),
// replacing one a killed process left: only the holder of the folder's lock
// calls it. The descriptor, or -1 with errno set.
int ListenLocal(const std::string& name);
// The next waiting connection of a listening socket, or -1 when none waits.
int AcceptLocal(int fd);
// Connects to the socket file (blocking); the descriptor, or -1 with errno
// set (ENOENT or ECONNREFUSED: nobody listens; EACCES: another user's).
int ConnectLocal(const std::string& name);
// The user id of the process at the other end, or -1.
long PeerUid(int fd);
// Waits up to timeout_ms for a line ending in "\n" (at most max bytes) and
// returns it without the line end; false on a timeout, a close or an error.
bool ReadLocalLine(int fd, size_t max, int timeout_ms, std::string* line);
// Writes all of text, retrying after interruptions; false on an error.
bool WriteLocal(int fd, const std::string& text);
