#include "shell/dialogs.h"

#include <cstdint>

#include "util/digits.h"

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
