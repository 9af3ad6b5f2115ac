#include "util/options.h"

#include <cstring>

bool OptionReader::Flag(const char* name) {
  if (Done()) return false;
  const char* arg = argv_[at_];
  const size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '\0') {
    ++at_;
    return true;
  }
  if (arg[n] == '=' && name[1] == '-') {
    error_ = std::string("option '") + name + "' takes no value";
    return false;
  }
  return false;
}

bool OptionReader::Value(const char* name, std::string* value) {
  if (Done()) return false;
  const char* arg = argv_[at_];
  const size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0) return false;
  const bool long_name = name[1] == '-';
  if (arg[n] == '\0') {
    if (at_ + 1 >= argc_) {
      error_ = std::string("option '") + name + "' needs a value";
      return false;
    }
    *value = argv_[at_ + 1];
    at_ += 2;
    return true;
  }
  if (long_name && arg[n] != '=') return false;  // another option that begins alike
  *value = arg + n + (long_name ? 1 : 0);
  ++at_;
  return true;
}

bool OptionReader::IsOption() const {
  if (Done()) return false;
  const char* arg = argv_[at_];
  return arg[0] == '-' && arg[1] != '\0';
}
