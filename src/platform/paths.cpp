#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// The XDG variable when it holds an absolute path, else $HOME with the fallback.
std::string BaseFolder(const char* variable, const char* under_home) {
  const char* value = getenv(variable);
  if (value != nullptr && value[0] == '/') return std::string(value);
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + under_home;
  return std::string();
}

}  // namespace

std::string ExecutablePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

std::string DataHomeFolder() { return BaseFolder("XDG_DATA_HOME", "/.local/share"); }

std::string ConfigHomeFolder() { return BaseFolder("XDG_CONFIG_HOME", "/.config"); }

int MakeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      std::string part = folder.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
  }
  struct stat st;
  return (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}

bool IsWritableFolder(const std::string& folder) {
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}
