/*
 * Moves a test into a new folder and back, and reads and writes whole files in binary mode so that
 * line ends stay as they are.
 */
#include "support/tempfolder.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string MakeTempFolder(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in the pattern, so the same string is then the
  // folder's path.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

void RemoveTree(const std::string& folder) {
  std::error_code ignored;
  if (!folder.empty()) fs::remove_all(folder, ignored);
}

bool TempFolder::Enter(const char* prefix) {
  // Entering twice removes the first folder and starts again from the original one.
  Leave();
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  previous_ = cwd;
  path_ = MakeTempFolder(prefix);
  if (path_.empty()) return false;
  return chdir(path_.c_str()) == 0;
}

void TempFolder::Leave() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    // The previous folder is gone; stay where we are, the tree is removed anyway.
  }
  previous_.clear();
  // Runs after the change back, so the tree is normally no longer the current folder.
  RemoveTree(path_);
  path_.clear();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}
