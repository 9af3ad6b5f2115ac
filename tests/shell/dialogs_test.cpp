// What the dialogs of every front end share: the number fields and the
// Random Password button.
#include "shell/dialogs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(DialogsTest, NumberFieldsReadAsUnsignedDecimalOrZero) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"250", 250},      {"0", 0},
      {"", 0},           {"abc", 0},  // no number reads as 0
      {"-3", 0},         {"+3", 0},   // no sign in an unsigned field
      {"  12  ", 12},    {"12abc", 0},
      {"007", 7},        {"4294967295", 4294967295LL},
      {"4294967296", 0}, {"99999999999999999999", 0},  // more than 32 bits is no number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadDialogNumber(c.text), c.value);
  }
  EXPECT_EQ(ReadDialogNumber(nullptr), 0);
}

// What a number field's OK hands on, and what its dialog tells when the
// command stores a value other than the one typed.
TEST(DialogsTest, TypedNumbersStoredOtherThanTypedAreTold) {
  struct Case {
    const char* label;
    const char* key;
    const char* text;
    int32_t value;
    std::string note;  // empty: nothing to tell
  };
  const std::string long_text(50, 'x');
  const Case cases[] = {
      {"Priority", "Priority", "4", 4, ""},
      {"Priority", "Priority", " 007 ", 7, ""},
      {"Number of ranges", "Ranges", "0", 0, ""},
      {"Priority", "Priority", "15", 15, "Priority: 15 is above 10; 10 is stored."},
      {"Priority", "Priority", "0", 0, "Priority: 0 is below 1; 1 is stored."},
      {"Number of ranges", "Ranges", "250", 250, "Number of ranges: 250 is above 100; 100 is stored."},
      {"Display each", "DisplayFrequency", "", 0, "Display each: the field is empty; 1 is stored."},
      {"Display each", "DisplayFrequency", "   ", 0, "Display each: the field is empty; 1 is stored."},
      // Not a number reads as 0, told even where 0 is a value of the key.
      {"Number of ranges", "Ranges", "abc", 0, "Number of ranges: \"abc\" is not a number; 0 is stored."},
      {"Number of ranges", "Ranges", "12abc", 0, "Number of ranges: \"12abc\" is not a number; 0 is stored."},
      {"Number of ranges", "Ranges", "-3", 0, "Number of ranges: \"-3\" is not a number; 0 is stored."},
      {"Number of ranges", "Ranges", long_text.c_str(), 0,
       "Number of ranges: \"" + std::string(40, 'x') + "...\" is not a number; 0 is stored."},
      // Above 31 bits every field reads the largest number; beyond 32 bits
      // a field holds none.
      {"Priority", "Priority", "3000000000", INT32_MAX, "Priority: 3000000000 is above 10; 10 is stored."},
      {"Display each", "DisplayFrequency", "3000000000", INT32_MAX,
       "Display each: 3000000000 is too large; 2147483647 is stored."},
      {"Display depth", "DisplayDepth", "2147483647", INT32_MAX, ""},
      {"Priority", "Priority", "99999999999", 0, "Priority: 99999999999 is too large a number; 1 is stored."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " '" + c.text + "'");
    const TypedNumber number = ReadTypedNumber(c.label, c.key, c.text);
    EXPECT_EQ(number.value, c.value);
    EXPECT_EQ(number.note, c.note);
  }
}

TEST(DialogsTest, RandomPasswordsAreDrawnFromTheAlphabet) {
  std::set<std::string> seen;
  std::set<char> characters;
  for (int i = 0; i < 200; ++i) {
    std::string password = RandomPassword();
    ASSERT_EQ(password.size(), kRandomPasswordLength);
    for (char c : password) {
      ASSERT_NE(strchr(kPasswordAlphabet, c), nullptr) << password;
      characters.insert(c);
    }
    seen.insert(password);
  }
  // 62^10 passwords: two equal ones among 200 would mean a broken source.
  EXPECT_EQ(seen.size(), 200u);
  // 2000 draws reach every one of the 62 characters.
  EXPECT_EQ(characters.size(), sizeof kPasswordAlphabet - 1);
  EXPECT_EQ(RandomPassword(15).size(), 15u);
  EXPECT_EQ(RandomPassword(0), "");
}

}  // namespace
