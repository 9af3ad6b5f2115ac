// Whether the window system the toolkit will use can be reached, asked before
// the toolkit starts (which would abort the program without one).
#pragma once

#include <string>

// Empty when the program can open its window; otherwise why not, in a few
// words ("DISPLAY is not set", "cannot reach the display :5"). platform and
// display are the values of the -platform and -display options, or empty.
std::string DisplayProblem(const std::string& platform, const std::string& display);
