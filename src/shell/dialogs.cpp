#include "shell/dialogs.h"

#include <cstdint>

#include "compute/placement.h"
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
