// Runs under ThreadSanitizer.
#include "files/settings.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "files/linefile.h"
#include "files/settingkeys.h"
#include "files/support/workfolder.h"
#include "support/loglines.h"

namespace {

using SettingsTest = WorkFolderTest;

TEST_F(SettingsTest, NoFileGivesTheDefaults) {
  struct Case {
    const char* key;
    int32_t value;
  };
  const Case cases[] = {{"Ranges", 10},       {"DisplayFrequency", 30},
                        {"DisplayDepth", 8},  {"Priority", 1},
                        {"TrayIcon", 1},      {"HideIcon", 0},
                        {"Server", 0},        {"Verbose", 0},
                        {"Cpus", 0},          {"CpuNumber", 0},
                        {"AutoInstall", 0},   {"UserID", 0},
                        {"Left", 0},          {"Bottom", 0},
                        {"ServerPort", 2020}, {"StatusPort", 2021}};
  for (const Case& c : cases) EXPECT_EQ(ReadSettingInt(c.key), c.value) << c.key;
  for (const char* key : {"UserName", "UserEmailAddr", "TeamName", "Password", "LastConnection"}) {
    char value[kSettingTextSize] = "junk";
    ReadSettingText(key, value, sizeof value);
    EXPECT_STREQ(value, "") << key;
  }
  char host[kSettingTextSize];
  ReadSettingText("ServerHost", host, sizeof host);
  EXPECT_STREQ(host, "localhost");
  ReadSettingText("StatusHost", host, sizeof host);
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_FALSE(FileExists("REVSTACK.INI"));
}

TEST_F(SettingsTest, LinesBelongToKeysAndValuesTakeTheBounds) {
  struct Case {
    const char* line;
    const char* key;
    int32_t value;
  };
  const Case cases[] = {
      {"Ranges=250", "Ranges", 100},
      {"Ranges=-5", "Ranges", 0},
      {"ranges=5", "Ranges", 5},    // the key's case is ignored
      {"Ranges =5", "Ranges", 10},  // a blank before "=" belongs to no key
      {"RangesX=5", "Ranges", 10},
      {"Ranges=12abc", "Ranges", 12},
      {"Ranges=  7", "Ranges", 7},  // atol skips leading blanks
      {"Priority=0", "Priority", 1},
      {"StatusPort=-7", "StatusPort", -1},  // -1: no status page
      {"StatusPort=70000", "StatusPort", 65535},
      // A port outside 0 to 65535 is the protocol's own, for the listener and
      // the volunteer alike.
      {"ServerPort=99999", "ServerPort", 2020},
      {"ServerPort=-3", "ServerPort", 2020},
      {"ServerPort=0", "ServerPort", 0},
      {"ServerPort=65535", "ServerPort", 65535},
      {"Priority=11", "Priority", 10},
      {"Priority=high", "Priority", 1},  // no digits read as 0, then bounded
      {"DisplayFrequency=0", "DisplayFrequency", 1},
      {"DisplayFrequency=x", "DisplayFrequency", 1},
      {"DisplayDepth=-3", "DisplayDepth", 1},
      {"UserID=-17", "UserID", -17},
      // Only 19 characters of the value count, and the digit run wraps at 32 bits.
      {"UserID=4294967297", "UserID", 1},
      {"UserID=12345678901234567890123", "UserID", 2112454933},  // 1234567890123456789 mod 2^32
      {"UserID=-2147483648", "UserID", INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResetLineFiles();
    WriteFile("REVSTACK.INI", std::string(c.line) + "\r\n");
    EXPECT_EQ(ReadSettingInt(c.key), c.value);
  }
}

TEST_F(SettingsTest, TextValuesAreCutToTheDestination) {
  const std::string value = " spaces kept " + std::string(300, 'n');
  WriteFile("REVSTACK.INI", "UserName=" + value + "\r\n");
  char name[kSettingTextSize];
  ReadSettingText("UserName", name, sizeof name);
  EXPECT_EQ(std::string(name), value.substr(0, 255));
  char tiny[4];
  GetSetting("USERNAME", tiny, sizeof tiny, nullptr);
  EXPECT_STREQ(tiny, " sp");
  GetSetting("TeamName", tiny, sizeof tiny, "defaulted");
  EXPECT_STREQ(tiny, "def");
  GetSetting("TeamName", tiny, sizeof tiny, nullptr);
  EXPECT_STREQ(tiny, "");
}

TEST_F(SettingsTest, TwoLinesForOneKeyUseTheFirst) {
  WriteFile("REVSTACK.INI", "Ranges=20\r\nRanges=30\r\n");
  EXPECT_EQ(GetSettingInt("Ranges", 10), 20);
  SetSettingInt("Ranges", 40);
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "Ranges=40\r\nRanges=30\r\n");
  EXPECT_EQ(GetSettingInt("Ranges", 10), 40);
}

TEST_F(SettingsTest, WritesReplaceAppendOrLeaveTheFileAlone) {
  WriteFile("REVSTACK.INI", "junk line\r\nusername=Ann\r\nVerbose=1\r\n");
  // Equal, or equal but for letter case: nothing is written.
  EXPECT_EQ(SetSetting("UserName", "Ann"), 0);
  EXPECT_EQ(SetSetting("UserName", "ANN"), 0);
  EXPECT_FALSE(FileExists("REVSTACK.INI.NEW"));
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "junk line\r\nusername=Ann\r\nVerbose=1\r\n");
  // A new value replaces the line with the key as written by the program.
  EXPECT_EQ(SetSetting("UserName", "Bob"), 0);
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "junk line\r\nUserName=Bob\r\nVerbose=1\r\n");
  // A key without a line is appended at the end.
  SetSettingInt("UserID", -42);
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "junk line\r\nUserName=Bob\r\nVerbose=1\r\nUserID=-42\r\n");
  EXPECT_EQ(GetSettingInt("UserID", 0), -42);
  SetSettingInt("UserID", INT32_MIN);
  EXPECT_EQ(GetSettingInt("UserID", 0), INT32_MIN);
  char value[kSettingTextSize];
  GetSetting("UserName", value, sizeof value, nullptr);
  EXPECT_STREQ(value, "Bob");
  EXPECT_EQ(FileMode("REVSTACK.INI"), 0600);
}

TEST_F(SettingsTest, FailedWriteKeepsTheValueInMemory) {
  SetSetting("TeamName", "one");
  ASSERT_EQ(mkdir("REVSTACK.INI.NEW", 0700), 0);
  EXPECT_LT(SetSetting("TeamName", "two"), 0);
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "TeamName=one\r\n");
  char value[kSettingTextSize];
  GetSetting("TeamName", value, sizeof value, nullptr);
  EXPECT_STREQ(value, "two");
}

TEST_F(SettingsTest, KeyTableBounds) {
  const SettingKey* ranges = FindSettingKey("ranges");
  ASSERT_NE(ranges, nullptr);
  EXPECT_STREQ(ranges->name, "Ranges");
  EXPECT_EQ(ClampSetting(*ranges, 101), 100);
  EXPECT_EQ(ClampSetting(*ranges, -1), 0);
  EXPECT_EQ(ClampSetting(*ranges, 55), 55);
  EXPECT_EQ(FindSettingKey("NoSuchKey"), nullptr);
  int keys = 0;
  for (const SettingKey* k = SettingKeys(); k->name != nullptr; ++k) ++keys;
  EXPECT_GE(keys, 22);
}

// The dialogs' numbers are stored within the table's bounds, the same that
// the start-up reading applies; a number that had to change is told.
TEST_F(SettingsTest, StoredNumbersTakeTheTablesBounds) {
  struct {
    const char* key;
    int64_t given;
    int32_t stored;
    const char* note;  // the log's line, or nullptr for none
  } cases[] = {
      {"Ranges", 250, 100, "Settings: Ranges 250 is above 100; 100 is stored"},
      {"Ranges", -5, 0, "Settings: Ranges -5 is below 0; 0 is stored"},
      {"Ranges", 7, 7, nullptr},
      {"Priority", 0, 1, "Settings: Priority 0 is below 1; 1 is stored"},
      {"Priority", 11, 10, "Settings: Priority 11 is above 10; 10 is stored"},
      {"DisplayFrequency", 0, 1, "Settings: DisplayFrequency 0 is below 1; 1 is stored"},
      {"DisplayDepth", -3, 1, "Settings: DisplayDepth -3 is below 1; 1 is stored"},
      // beyond 32 bits: the nearest, then bounded
      {"Ranges", int64_t{1} << 40, 100, "Settings: Ranges 1099511627776 is out of range; 100 is stored"},
      {"NoSuchKey", int64_t{1} << 40, INT32_MAX,
       "Settings: NoSuchKey 1099511627776 is out of range; 2147483647 is stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.given));
    const size_t before = LogLines().size();
    EXPECT_EQ(StoreSettingInt(c.key, c.given), c.stored);
    EXPECT_EQ(GetSettingInt(c.key, -1), c.stored);
    const std::vector<std::string> log = LogLines();
    if (c.note == nullptr) {
      EXPECT_EQ(log.size(), before);
    } else {
      ASSERT_EQ(log.size(), before + 1);
      EXPECT_EQ(log.back(), c.note);
    }
  }
}

// The start-up's notes on the file: each value used other than written, each
// text cut to its field, each key with more than one line; never a password.
TEST_F(SettingsTest, NotesTellEveryValueUsedOtherThanWritten) {
  struct Case {
    std::string file;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"Ranges=5\r\nPriority=3\r\nUserName=Ada\r\nServerPort=0\r\n", {}},
      {"Ranges=abc\r\n", {"Settings: Ranges=abc is not a whole number; 0 is used\n"}},
      {"CheckpointSeconds=-5\r\n", {"Settings: CheckpointSeconds=-5 is below 0; 0 is used\n"}},
      {"Priority=99\r\nRanges=12abc\r\n",
       {"Settings: Ranges=12abc is not a whole number; 12 is used\n",
        "Settings: Priority=99 is above 10; 10 is used\n"}},
      {"ServerPort=99999\r\n", {"Settings: ServerPort=99999 is above 65535; 2020 is used\n"}},
      {"UserID=4294967297\r\n", {"Settings: UserID=4294967297 is out of range; 1 is used\n"}},
      {"ranges=7\r\nRanges=9\r\n", {"Settings: Ranges has 2 lines; the first, Ranges=7, is used\n"}},
      {"Password=first\r\nPASSWORD=second\r\n", {"Settings: Password has 2 lines; the first is used\n"}},
      {"UserName=" + std::string(300, 'n') + "\r\n",
       {"Settings: UserName is longer than 255 characters; its first 255 are used\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ResetLineFiles();
    WriteFile("REVSTACK.INI", c.file);
    EXPECT_EQ(SettingNotes(), c.notes);
  }
}

// The main thread and the connection thread write different keys at once;
// neither change is lost, in memory or on disk.
TEST_F(SettingsTest, ConcurrentWritersKeepEveryKey) {
  std::thread connection([] {
    for (int i = 1; i <= 50; ++i) {
      SetSettingInt("UserID", i);
      char text[16];
      snprintf(text, sizeof text, "%08x", static_cast<unsigned>(i));
      SetSetting("LastConnection", text);
    }
  });
  for (int i = 1; i <= 50; ++i) {
    SetSettingInt("Ranges", i);
    GetSettingInt("UserID", 0);
  }
  connection.join();
  EXPECT_EQ(GetSettingInt("UserID", 0), 50);
  EXPECT_EQ(GetSettingInt("Ranges", 0), 50);
  ResetLineFiles();
  EXPECT_EQ(GetSettingInt("UserID", 0), 50);
  EXPECT_EQ(GetSettingInt("Ranges", 0), 50);
  char last[kSettingTextSize];
  GetSetting("LastConnection", last, sizeof last, nullptr);
  EXPECT_STREQ(last, "00000032");
  EXPECT_EQ(GetLineFile("REVSTACK.INI")->count, 3);
}

}  // namespace
