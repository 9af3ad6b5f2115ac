#include "util/digits.h"

DigitRun ReadDigitRun(const char* text) {
  DigitRun run = {0, 0, text, 0, false, false};
  if (text == nullptr) return run;
  for (; *run.end >= '0' && *run.end <= '9'; ++run.end) {
    const uint32_t digit = static_cast<uint32_t>(*run.end - '0');
    run.value = run.value * 10u + digit;
    if (!run.beyond64 && (__builtin_mul_overflow(run.exact, 10u, &run.exact) ||
                          __builtin_add_overflow(run.exact, digit, &run.exact))) {
      run.beyond64 = true;
    }
    ++run.digits;
  }
  if (run.beyond64) run.exact = 0;
  run.overflowed = run.beyond64 || run.exact > UINT32_MAX;
  return run;
}

int32_t ReadNumber(const char* text, const char** end) {
  const DigitRun run = ReadDigitRun(text);
  if (end != nullptr) *end = run.end;
  return static_cast<int32_t>(run.value);
}
