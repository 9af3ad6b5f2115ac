// Runs under ThreadSanitizer.
#include "files/results.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "files/support/workfolder.h"
#include "platform/clock.h"
#include "support/recordingfrontend.h"

namespace {

constexpr int64_t kStart = 1078563907;  // Sat Mar 06 09:05:07 2004 UTC

class ResultsTest : public WorkFolderTest {
 protected:
  void SetUp() override {
    WorkFolderTest::SetUp();
    const char* tz = getenv("TZ");
    // Copied before setenv, which may make the pointer from getenv invalid. had_tz_ keeps a TZ
    // that was not set apart from an empty one.
    if (tz != nullptr) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    // The stamps are in local time, so a fixed zone makes the expected text the same on every
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    clock_.wall = kStart;
    InstallFakeClock(&clock_);
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    WorkFolderTest::TearDown();
  }
  FakeClock clock_;
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(ResultsTest, StampLinesComeMoreThan300SecondsApart) {
  LogRecord("first\n");
  clock_.wall = kStart + 10;
  LogRecord("second\n");
  // 300 seconds after the stamp is not yet more than 300, so no new one comes. At 301 one does,
  // 09:05:07 plus 5:01 being 09:10:08, and the next 300 seconds count from there.
  clock_.wall = kStart + 300;
  AppendResults("at 300\n");
  clock_.wall = kStart + 301;
  AppendResults("at 301\n");
  clock_.wall = kStart + 301 + 300;
  AppendResults("300 after the new stamp\n");
  EXPECT_EQ(ReadFile("SOLUTION.TXT"),
            "[Sat Mar 06 09:05:07 2004]\r\n"
            "first\r\nsecond\r\nat 300\r\n"
            "[Sat Mar 06 09:10:08 2004]\r\n"
            "at 301\r\n300 after the new stamp\r\n");
}

TEST_F(ResultsTest, RecordsAreKeptAsPassedIn) {
  // A record gets no line end of its own, so the next one goes on in the same line, and an empty
  // record adds nothing.
  AppendResults("no line end, ");
  AppendResults("two\nlines\n");
  AppendResults("");
  EXPECT_EQ(ReadFile("SOLUTION.TXT"), "[Sat Mar 06 09:05:07 2004]\r\nno line end, two\r\nlines\r\n");
}

TEST_F(ResultsTest, LogRecordShowsAndAppendResultsOnlyAppends) {
  AppendResults("User: Name Ann\n");
  EXPECT_TRUE(RecordedUiEvents("scroll").empty());
  LogRecord("Solution found\n");
  std::vector<UiEvent> shown = RecordedUiEvents("scroll");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Solution found");
}

TEST_F(ResultsTest, UnwritableFileStillShowsTheText) {
  // A folder in the file's place cannot be opened for writing, even by root.
  ASSERT_EQ(mkdir("SOLUTION.TXT", 0700), 0);
  LogRecord("Solution found\n");
  std::vector<UiEvent> shown = RecordedUiEvents("scroll");
  // The text is shown first and the error after it.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Solution found");
  EXPECT_EQ(shown[1].text, "Error opening the results file.");
  // The stamp was not used up: the first record that reaches the file gets one.
  ASSERT_EQ(rmdir("SOLUTION.TXT"), 0);
  // One second later, so that the stamp shows it was made for this record and not for the failed
  // one.
  clock_.wall = kStart + 1;
  AppendResults("later\n");
  EXPECT_EQ(ReadFile("SOLUTION.TXT"), "[Sat Mar 06 09:05:08 2004]\r\nlater\r\n");
}

TEST_F(ResultsTest, NewFileFollowsTheUmask) {
  mode_t old = umask(027);
  AppendResults("x\n");
  umask(old);
  // 0666 less the umask 027 is 0640.
  EXPECT_EQ(FileMode("SOLUTION.TXT"), 0640);
}

TEST_F(ResultsTest, RecordsOfSeveralThreadsDoNotInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::string record = std::string(200, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < 50; ++i) AppendResults(record.c_str());
    });
  }
  for (std::thread& th : threads) th.join();
  std::string disk = ReadFile("SOLUTION.TXT");
  const std::string stamp = "[Sat Mar 06 09:05:07 2004]\r\n";
  ASSERT_EQ(disk.substr(0, stamp.size()), stamp);
  size_t records = 0;
  // A record is 200 equal letters with CR LF, 202 bytes in all. A mixed one would show a second
  // letter within a step. The fake clock stands still, so one stamp covers all 4 times 50 records.
  for (size_t at = stamp.size(); at < disk.size(); at += 202, ++records) {
    std::string line = disk.substr(at, 202);
    EXPECT_EQ(line, std::string(200, line[0]) + "\r\n");
  }
  EXPECT_EQ(records, 200u);
}

}  // namespace
