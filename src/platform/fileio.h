// Whole writes to a file descriptor.
#pragma once

#include <cstddef>

// Writes all len bytes, going on after a short write or an interrupted call;
// false on the first real error.
bool WriteAllBytes(int fd, const char* data, size_t len);
