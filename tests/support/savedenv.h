// Restores an environment variable when the test ends.
#pragma once

#include <cstdlib>
#include <string>

class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    const char* value = getenv(name);
    had_ = value != nullptr;
    if (had_) value_ = value;
  }
  ~SavedEnv() {
    if (had_) {
      setenv(name_, value_.c_str(), 1);
    } else {
      // A variable that was unset is removed again rather than left empty, as getenv tells the two
      // apart.
      unsetenv(name_);
    }
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object.
  const char* name_;
  bool had_ = false;
  std::string value_;
};
