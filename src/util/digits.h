// Decimal digit runs, read the one way the program reads them: each digit
// accumulates as number * 10 + digit in 32-bit arithmetic that wraps, with no
// overflow check, and an empty run reads as 0. Readers that must refuse large
// values look at the exact value and the overflow flags instead, which tell
// the true value apart from the wrapped one.
#pragma once

#include <cstdint>

struct DigitRun {
  uint32_t value;   // the digits' value modulo 2^32
  uint64_t exact;   // the digits' true value, when it fits 64 bits
  const char* end;  // the first byte after the digits
  int digits;       // how many digits were read (0: an empty run)
  bool overflowed;  // the true value is above UINT32_MAX
  bool beyond64;    // the true value is above UINT64_MAX (exact is then 0)
};

// Reads the ASCII digits at the start of text (none when text is nullptr).
DigitRun ReadDigitRun(const char* text);

// The run at text taken as a signed 32-bit number (wrapped as above); *end,
// when end is not nullptr, is set past the digits.
int32_t ReadNumber(const char* text, const char** end);
