#include "util/digits.h"

DigitRun ReadDigitRun(const char* text) {
  DigitRun run = {0, text, 0, false};
  if (text == nullptr) return run;
  uint64_t exact = 0;  // the true value while it fits, else above UINT32_MAX
  for (; *run.end >= '0' && *run.end <= '9'; ++run.end) {
    const uint32_t digit = static_cast<uint32_t>(*run.end - '0');
    run.value = run.value * 10u + digit;
    if (!run.overflowed) {
      exact = exact * 10u + digit;
      if (exact > UINT32_MAX) run.overflowed = true;
    }
    ++run.digits;
  }
  return run;
}

int32_t ReadNumber(const char* text, const char** end) {
  const DigitRun run = ReadDigitRun(text);
  if (end != nullptr) *end = run.end;
  return static_cast<int32_t>(run.value);
}
