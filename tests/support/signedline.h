// Lines signed as the program signs them on the wire.
#pragma once

#include <string>

// The text with its signature and the line feed, as the volunteer and the
// coordinator send a signed line.
std::string Signed(const std::string& text);
