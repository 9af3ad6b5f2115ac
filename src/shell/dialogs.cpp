#include "shell/dialogs.h"

#include <algorithm>
#include <cstdint>

#include "compute/placement.h"
#include "files/settingkeys.h"
#include "shell/startup.h"
#include "util/digits.h"

UserInformationFields UserInformationNow() {
  UserInformationFields f;
  f.name = Shell.UserName;
  f.mail = Shell.UserEmailAddr;
  f.team = Shell.TeamName;
  f.password = Shell.Password;
  f.cpu_number = CpuNumber.load();
  f.processor_count = ProcessorCount.load();
  f.ranges = Shell.Ranges;
  return f;
}

PreferencesFields PreferencesNow() { return {Shell.DisplayFrequency, Shell.DisplayDepth}; }

void PreferencesOk(const PreferencesFields& fields) {
  Shell.DisplayFrequency = fields.display_frequency;
  Shell.DisplayDepth = fields.display_depth;
}

int32_t PriorityNow() { return Priority.load(); }

void SetPriorityOk(int32_t priority) { Priority = priority; }

int64_t ReadDialogNumber(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  const DigitRun run = ReadDigitRun(p);
  if (run.digits == 0 || run.overflowed) return 0;
  p = run.end;
  while (*p == ' ') ++p;
  return *p == '\0' ? static_cast<int64_t>(run.value) : 0;
}

TypedNumber ReadTypedNumber(const char* label, const char* key, const char* text) {
  const std::string typed = text != nullptr ? text : "";
  const int64_t read = ReadDialogNumber(typed.c_str());
  TypedNumber number;
  number.value = static_cast<int32_t>(std::min<int64_t>(read, INT32_MAX));
  const int32_t stored = StoredSettingValue(key, number.value);
  const size_t first = typed.find_first_not_of(' ');
  const std::string inner = first == std::string::npos
                                ? std::string()
                                : typed.substr(first, typed.find_last_not_of(' ') - first + 1);
  const bool digits = !inner.empty() && inner.find_first_not_of("0123456789") == std::string::npos;
  // Enough of a long text to know it again.
  const std::string shown = inner.size() > 40 ? inner.substr(0, 40) + "..." : inner;
  std::string why;
  if (inner.empty()) {
    why = "the field is empty";
  } else if (!digits) {
    why = "\"" + shown + "\" is not a number";
  } else if (read == 0 && inner.find_first_not_of('0') != std::string::npos) {
    // Beyond 32 bits a field holds no number.
    why = shown + " is too large a number";
  } else if (stored == read) {
    return number;
  } else {
    const SettingKey* bounds = FindSettingKey(key);
    why = std::to_string(read) + " is ";
    if (bounds != nullptr && bounds->has_max && read > bounds->max) {
      why += "above " + std::to_string(bounds->max);
    } else if (bounds != nullptr && bounds->has_min && read < bounds->min) {
      why += "below " + std::to_string(bounds->min);
    } else {
      why += "too large";
    }
  }
  number.note = std::string(label) + ": " + why + "; " + std::to_string(stored) + " is stored.";
  return number;
}
