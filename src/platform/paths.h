// Paths of the user's system: the executable and the XDG base folders.
#pragma once

#include <string>

// The executable's full path (/proc/self/exe), or empty.
std::string ExecutablePath();

// $XDG_DATA_HOME, else ~/.local/share; empty when neither names an absolute folder.
std::string DataHomeFolder();

// $XDG_CONFIG_HOME, else ~/.config; empty when neither names an absolute folder.
std::string ConfigHomeFolder();

// Creates every missing folder of an absolute path (mode 0700); 0 when it is
// a folder at the end, else -1.
int MakeFolders(const std::string& folder);

// True for an existing folder this process may write into.
bool IsWritableFolder(const std::string& folder);
