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

// The wrapped value, where the run ends, and whether the true value left
// 32 bits: readers that refuse large numbers rely on the last.
TEST(ReadDigitRun, WrapsAndTellsOverflow) {
  struct {
    const char* text;
    uint32_t value;
    int digits;
    bool overflowed;
  } cases[] = {
      {"", 0, 0, false},
      {"-5", 0, 0, false},  // no sign: the run is empty
      {" 7", 0, 0, false},  // no blanks either
      {"0", 0, 1, false},
      {"12,34", 12, 2, false},
      {"000000000000000000001", 1, 21, false},  // leading zeros never overflow
      {"4294967295", 4294967295u, 10, false},   // the largest that fits
      {"4294967296", 0, 10, true},              // one more wraps to 0
      {"4294967297x", 1, 10, true},
      {"42949672950", 4294967286u, 11, true},
      {"99999999999999999999", 1661992959u, 20, true},
      {"1844674407370955161599", 4294967295u, 22, true},  // past 64 bits too
  };
  for (const auto& c : cases) {
    const DigitRun run = ReadDigitRun(c.text);
    EXPECT_EQ(run.value, c.value) << c.text;
    EXPECT_EQ(run.digits, c.digits) << c.text;
    EXPECT_EQ(run.end, c.text + c.digits) << c.text;
    EXPECT_EQ(run.overflowed, c.overflowed) << c.text;
  }
}

TEST(ReadDigitRun, NullTextIsAnEmptyRun) {
  const DigitRun run = ReadDigitRun(nullptr);
  EXPECT_EQ(run.value, 0u);
  EXPECT_EQ(run.digits, 0);
  EXPECT_FALSE(run.overflowed);
  const char* end = "unchanged";
  EXPECT_EQ(ReadNumber(nullptr, &end), 0);
  EXPECT_EQ(end, nullptr);
}

}  // namespace
