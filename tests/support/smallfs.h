// A small tmpfs mounted in a test's folder, for a real full disk. Mounting
// needs root; a test that cannot have it skips.
#pragma once

#include <cstddef>
#include <string>

class SmallFileSystem {
 public:
  SmallFileSystem() = default;
  // Leaves the folder (to its parent) and unmounts it, however the test ended.
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Makes the folder `name` in the current folder, mounts a tmpfs of size
  // (mount's -o size=, "64k") there and enters it; false, with *why set,
  // when that cannot be done here.
  bool MountHere(const std::string& name, const std::string& size, std::string* why);
  // Fills what is left with a file named filler.
  void Fill() const;
  // Remounts the file system read-only; false when that fails.
  bool MakeReadOnly() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};
