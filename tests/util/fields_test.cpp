#include "util/fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The text cut to size - 1 bytes, and every byte after it zero, also where
// a longer text stood before.
TEST(CopyField, CutsAndZeroFillsTheRest) {
  struct {
    const char* text;
    size_t size;
    const char* kept;
  } cases[] = {
      {"", 8, ""},
      {"abc", 8, "abc"},
      {"abcdefg", 8, "abcdefg"},   // exactly size - 1
      {"abcdefgh", 8, "abcdefg"},  // one too many
      {"a much longer text", 8, "a much "},
      {nullptr, 8, ""},
      {"abc", 1, ""},  // room for the terminator only
  };
  for (const auto& c : cases) {
    char field[10];
    memset(field, 'x', sizeof field);
    CopyField(field, c.size, c.text);
    EXPECT_STREQ(field, c.kept) << (c.text ? c.text : "(null)");
    for (size_t i = strlen(c.kept); i < c.size; ++i) EXPECT_EQ(field[i], '\0') << i;
    for (size_t i = c.size; i < sizeof field; ++i)
      EXPECT_EQ(field[i], 'x') << "written past the field at " << i;
  }
}

TEST(CopyField, ASizeOfZeroWritesNothing) {
  char field[4] = {'x', 'x', 'x', 'x'};
  CopyField(field, 0, "abc");
  EXPECT_EQ(std::string(field, 4), "xxxx");
}

}  // namespace
