// The log view's lines as the tests read them.
#pragma once

#include <string>
#include <vector>

// The completed lines of the log view, oldest first, each as stored (its
// line end kept); empty slots are left out.
std::vector<std::string> LogLines();
