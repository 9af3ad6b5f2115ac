// The far side of a socket pair in a fuzz target: the input handed over
// piece by piece, what the program sent taken without waiting, and that
// checked to be whole lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The byte that marks a pause in a target's input: it ends a piece.
inline constexpr char kFuzzPause = '\x01';

// Sends bytes[at, end) to fd, where end is the next pause byte at or after
// at, or size; aborts unless all of it is sent. Returns end.
size_t SendPiece(int fd, const char* bytes, size_t size, size_t at);

// Appends what is waiting on fd to *into, without waiting for more.
void DrainSocket(int fd, std::string* into);

// Aborts unless the text is whole lines (empty, or ended by a line feed);
// the lines without their line feeds.
std::vector<std::string> WholeLines(const std::string& text);
