// Looking into texts that a test read back from files, logs or peers.
#pragma once

#include <string>
#include <vector>

// True when the text holds the part.
bool Contains(const std::string& text, const std::string& part);
// How many times the part stands in the text, overlaps counted.
int Count(const std::string& text, const std::string& part);
// The lines of a text, each without its line end (LF or CR LF); a last line
// without one is left out.
std::vector<std::string> Lines(const std::string& text);
