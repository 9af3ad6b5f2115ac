#include "util/digits.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

TEST(ReadNumber, DigitsWrapAsThirtyTwoBits) {
  struct {
    const char* text;
    int32_t value;
    size_t used;
  } cases[] = {
      {"", 0, 0},
      {"x1", 0, 0},
      {"0042abc", 42, 4},
      {"2147483647", 2147483647, 10},
      {"2147483648", INT32_MIN, 10},
      {"4294967297", 1, 10},
      {"99999999999999999999", static_cast<int32_t>(1661992959u), 20},
  };
  for (const auto& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(ReadNumber(c.text, &end), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
  }
}

// The wrapped value, the exact one, where the run ends, and whether the true
// value left 32 or 64 bits: readers that refuse large numbers rely on those.
TEST(ReadDigitRun, WrapsAndTellsOverflow) {
  struct {
    const char* text;
    uint32_t value;
    uint64_t exact;
    int digits;
    bool overflowed;
    bool beyond64;
  } cases[] = {
      {"", 0, 0, 0, false, false},
      {"-5", 0, 0, 0, false, false},  // no sign: the run is empty
      {" 7", 0, 0, 0, false, false},  // no blanks either
      {"0", 0, 0, 1, false, false},
      {"12,34", 12, 12, 2, false, false},
      {"000000000000000000000000001", 1, 1, 27, false, false},     // leading zeros never overflow
      {"4294967295", 4294967295u, 4294967295u, 10, false, false},  // the largest 32-bit value
      {"4294967296", 0, 4294967296u, 10, true, false},             // one more wraps to 0
      {"4294967297x", 1, 4294967297u, 10, true, false},
      {"42949672950", 4294967286u, 42949672950u, 11, true, false},
      {"99999999999999999999", 1661992959u, 0, 20, true, true},
      {"18446744073709551615", 4294967295u, UINT64_MAX, 20, true, false},  // the largest 64-bit value
      {"18446744073709551616", 0, 0, 20, true, true},
      {"1844674407370955161599", 4294967295u, 0, 22, true, true},
  };
  for (const auto& c : cases) {
    const DigitRun run = ReadDigitRun(c.text);
    EXPECT_EQ(run.value, c.value) << c.text;
    EXPECT_EQ(run.exact, c.exact) << c.text;
    EXPECT_EQ(run.digits, c.digits) << c.text;
    EXPECT_EQ(run.end, c.text + c.digits) << c.text;
    EXPECT_EQ(run.overflowed, c.overflowed) << c.text;
    EXPECT_EQ(run.beyond64, c.beyond64) << c.text;
  }
}

TEST(ReadDigitRun, NullTextIsAnEmptyRun) {
  const DigitRun run = ReadDigitRun(nullptr);
  EXPECT_EQ(run.value, 0u);
  EXPECT_EQ(run.exact, 0u);
  EXPECT_EQ(run.digits, 0);
  EXPECT_FALSE(run.overflowed);
  const char* end = "unchanged";
  EXPECT_EQ(ReadNumber(nullptr, &end), 0);
  EXPECT_EQ(end, nullptr);
}

}  // namespace
