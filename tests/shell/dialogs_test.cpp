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
