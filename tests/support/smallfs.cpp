#include "support/smallfs.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

SmallFileSystem::~SmallFileSystem() {
  if (!mounted_) return;
  static_cast<void>(chdir(path_.substr(0, path_.rfind('/')).c_str()) == 0);
  static_cast<void>(system(("umount '" + path_ + "'").c_str()) == 0);
}

bool SmallFileSystem::MountHere(const std::string& name, const std::string& size, std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root to mount a small file system";
    return false;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    *why = "no current folder";
    return false;
  }
  const std::string path = std::string(cwd) + "/" + name;
  path_ = path;
  if (mkdir(path.c_str(), 0755) != 0) {
    *why = "cannot make " + path;
    return false;
  }
  if (system(("mount -t tmpfs -o size=" + size + " tmpfs '" + path + "' 2>/dev/null").c_str()) != 0) {
    *why = "no tmpfs mount here";
    return false;
  }
  mounted_ = true;
  if (chdir(path.c_str()) != 0) {
    *why = "cannot enter " + path;
    return false;
  }
  return true;
}

void SmallFileSystem::Fill() const {
  std::string block(4096, 'x');
  FILE* filler = fopen((path_ + "/filler").c_str(), "w");
  while (filler != nullptr && fwrite(block.data(), 1, block.size(), filler) == block.size() &&
         fflush(filler) == 0) {
  }
  if (filler != nullptr) fclose(filler);
}

bool SmallFileSystem::MakeReadOnly() const {
  return mounted_ && system(("mount -o remount,ro '" + path_ + "' 2>/dev/null").c_str()) == 0;
}
