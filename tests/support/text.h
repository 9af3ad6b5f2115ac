// Looking into texts that a test read back from files, logs or peers.
#pragma once

#include <string>

// True when the text holds the part.
bool Contains(const std::string& text, const std::string& part);
// How many times the part stands in the text, overlaps counted.
int Count(const std::string& text, const std::string& part);
