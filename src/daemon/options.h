// revstackd's command line: the options of the program without a window, and
// the words it hands on to the start-up (option W).
#pragma once

#include <string>
#include <utility>
#include <vector>

extern const char kDaemonUsage[];

struct DaemonOptions {
  // Settings to write before they are read, each key in the letter case of
  // the key table.
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> rest;  // the program's own command line (option W)
  bool exit_when_done = false;
  int boot_command = 0;  // kCmdNormalInstall or kCmdUninstall
  bool help = false;
  bool version = false;
};

// 0 when the arguments were understood; 2 for a usage error, with *error
// saying what was wrong (one line, no program name).
int ParseDaemonOptions(int argc, char** argv, DaemonOptions* options, std::string* error);
