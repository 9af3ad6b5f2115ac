// revstack's command line, read before anything else happens: --help and
// --version print and end, an option the program does not know is a usage
// error, and the options of Qt itself (-platform, -display, -session, ...)
// are left for the toolkit.
#pragma once

#include <string>
#include <vector>

extern const char kDesktopUsage[];

struct DesktopOptions {
  std::vector<std::string> rest;  // the program's own command line (option W)
  std::string platform;           // the value of Qt's -platform, or empty
  std::string display;            // the value of Qt's -display, or empty
  bool help = false;
  bool version = false;
};

// 0 when the arguments were understood; 2 for a usage error, with *error
// saying what was wrong (one line, no program name).
int ParseDesktopOptions(int argc, char** argv, DesktopOptions* options, std::string* error);
