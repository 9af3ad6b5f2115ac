/*
 * Checks that ErrorText gives each code from -1000 to -965 a text of its own and answers every
 * tested code outside that range with "Unknown error".
 */
#include "protocol/errors.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorText, TableTextsAndBounds) {
  struct {
    int code;
    const char* text;
  } cases[] = {
      {-1000, "Client error"},      {-999, "Line too long"},      {-992, "Unknown command 1"},
      {-983, "Server has left"},    {-974, "Unknown command 10"}, {-973, "Unknown command 11"},
      {-972, "Unknown command 12"}, {-966, "Already connected"},  {-965, "Unknown command 9"},
      {-964, "Unknown error"},      {0, "Unknown error"},         {-1001, "Unknown error"},
      {INT32_MIN, "Unknown error"}, {INT32_MAX, "Unknown error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ErrorText(c.code), c.text) << c.code;
}

TEST(ErrorText, EveryCodeInRangeHasItsOwnText) {
  // Both ends are included, which makes 36 codes. Each is compared only with the higher ones, so
  // every pair is checked once.
  for (int code = -1000; code <= -965; ++code) {
    EXPECT_STRNE(ErrorText(code), "Unknown error") << code;
    for (int other = code + 1; other <= -965; ++other) EXPECT_STRNE(ErrorText(code), ErrorText(other));
  }
}

}  // namespace
