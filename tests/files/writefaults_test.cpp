// A full disk or an I/O error while the local files are written: the settings,
// the work queue, the outbox and the results log keep their old content, and
// the failure is shown in the log view.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/linefile.h"
#include "files/queue.h"
#include "files/results.h"
#include "files/settings.h"
#include "files/support/workfolder.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "support/filefaults.h"
#include "support/loglines.h"
#include "view/logview.h"

namespace {

// Fills both of the queue's callbacks, so that adding and removing units in these tests sets off
// nothing else.
void NoCall() {}

// Counts whole lines that match exactly, so a message with another error text is not included.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const std::string& l : lines) n += l == line ? 1 : 0;
  return n;
}

class WriteFaultTest : public WorkFolderTest {
 protected:
  void SetUp() override {
    WorkFolderTest::SetUp();
    ResetQueue();
    SetQueueCalls(NoCall, NoCall);
    ClearFileFaults();
  }
  // Undoes SetUp in reverse. Faults go first, since one injected to repeat would otherwise still
  // be active during the rest of the teardown and in the next test.
  void TearDown() override {
    ClearFileFaults();
    SetQueueCalls(nullptr, nullptr);
    ResetQueue();
    WorkFolderTest::TearDown();
  }
};

using Fault = FileFaultCase;
const auto& kFaults = kReplaceFaults;

struct LineFileChange {
  const char* file;
  const char* before;  // on disk before the change
  std::function<void()> change;
  const char* after;  // on disk once a save goes through
};

TEST_F(WriteFaultTest, AFailedSaveOfALineFileKeepsItsContentAndIsShown) {
  const LineFileChange changes[] = {
      {"REVSTACK.INI", "Ranges=2\r\n", [] { SetSetting("Ranges", "5"); }, "Ranges=5\r\n"},
      // A unit the queue could not store is not kept in memory either.
      {"FLIPWORK.INI", "W1\r\n", [] { EXPECT_FALSE(QueueAdd("W2")); }, "W1\r\n"},
      {"FLIPWORK.INI", "W1\r\nW2\r\n", [] { QueueRemove(0); }, "W2\r\n"},
      {"FLIPWORK.INI", "W1\r\nW2\r\n", [] { QueueRemoveLine("w2"); }, "W1\r\n"},
      {"LOG.TXT", "R1\r\n", [] { OutboxAdd("R2\n"); }, "R1\r\nR2\r\n"},
      {"LOG.TXT", "PASSWORD=old\r\nR1\r\n", [] { OutboxRemoveResult(); }, "PASSWORD=old\r\n"},
      {"LOG.TXT", "PASSWORD=old\r\nR1\r\n", [] { OutboxRemovePassword(); }, "R1\r\n"},
      {"LOG.TXT", "R1\r\n", [] { AppendLine("LOG.TXT", "R3"); }, "R1\r\nR3\r\n"},
  };
  for (const LineFileChange& c : changes) {
    for (const Fault& f : kFaults) {
      SCOPED_TRACE(std::string(c.file) + " " + c.before + " errno " + std::to_string(f.error));
      ResetLineFiles();
      ResetLogView();
      ASSERT_TRUE(WriteFile(c.file, c.before));
      InjectFileFault(f.step, 0, f.error, c.file);
      c.change();
      EXPECT_EQ(ReadFile(c.file), c.before);
      EXPECT_FALSE(FileExists(std::string(c.file) + ".NEW"));
      const std::string shown = std::string("Cannot write the ") + c.file + " file: " + strerror(f.error);
      EXPECT_EQ(Count(LogLines(), shown), 1);
      // The next save writes what memory holds.
      EXPECT_EQ(SaveLineFile(GetLineFile(c.file)), 0);
      EXPECT_EQ(ReadFile(c.file), c.after);
    }
  }
}

TEST_F(WriteFaultTest, OnlyTheFirstFailureOfARunIsShown) {
  // The last argument, -1, keeps the fault active until it is cleared, so all three saves below
  // fail.
  InjectFileFault(FileStep::kWrite, 0, ENOSPC, "REVSTACK.INI", -1);
  SetSetting("A", "1");
  SetSetting("B", "2");
  SetSetting("C", "3");
  const std::string shown = std::string("Cannot write the REVSTACK.INI file: ") + strerror(ENOSPC);
  EXPECT_EQ(Count(LogLines(), shown), 1);
  // The file did not exist before, so a failed save must not leave an empty or partial one.
  EXPECT_FALSE(FileExists("REVSTACK.INI"));
  ClearFileFaults();
  EXPECT_EQ(SetSetting("D", "4"), 0);
  // The save for D writes all held lines, which also brings A, B and C to disk in the order they
  // were set.
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "A=1\r\nB=2\r\nC=3\r\nD=4\r\n");
  // After a save that went through, the next failure is news again.
  InjectFileFault(FileStep::kRename, 0, EIO, "REVSTACK.INI");
  EXPECT_LT(SetSetting("E", "5"), 0);
  EXPECT_EQ(Count(LogLines(), shown), 1);
  EXPECT_EQ(Count(LogLines(), std::string("Cannot write the REVSTACK.INI file: ") + strerror(EIO)), 1);
  // E stays out of the file, since the rename that would have replaced it failed.
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "A=1\r\nB=2\r\nC=3\r\nD=4\r\n");
}

TEST_F(WriteFaultTest, SetSettingReturnsTheFailure) {
  // Without a repeat count the fault strikes once, so the second call below succeeds.
  InjectFileFault(FileStep::kSync, 0, EIO);
  EXPECT_LT(SetSetting("Ranges", "3"), 0);
  EXPECT_EQ(SetSetting("Ranges", "4"), 0);
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "Ranges=4\r\n");
}

TEST_F(WriteFaultTest, AFailedResultsRecordLeavesTheLogWholeAndIsShown) {
  FakeClock clock;
  clock.wall.store(1000000);
  InstallFakeClock(&clock);
  LogRecord("first\n");
  const std::string before = ReadFile("SOLUTION.TXT");
  ASSERT_NE(before.find("first\r\n"), std::string::npos);
  for (int error : {ENOSPC, EIO}) {
    ResetLogView();
    clock.wall.store(clock.wall.load() + 1000);  // a stamp is due with the record
    // Short writes, with the fault set after the first of them, put the error in the middle of the
    // record. The log can equal its old content only if the part already written is taken away
    // again.
    LimitFileWrites(7, "SOLUTION.TXT");
    InjectFileFault(FileStep::kWrite, 1, error, "SOLUTION.TXT");
    LogRecord("second\n");
    ClearFileFaults();
    EXPECT_EQ(ReadFile("SOLUTION.TXT"), before);
    std::vector<std::string> lines = LogLines();
    // The record still reaches the view, followed by the reason it is not in the file.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "second");
    EXPECT_EQ(lines[1], std::string("Cannot write the results file: ") + strerror(error));
  }
  // The stamp of the lost record was taken back: the next record has its own.
  LogRecord("third\n");
  const std::string after = ReadFile("SOLUTION.TXT");
  ASSERT_GT(after.size(), before.size());
  const std::string added = after.substr(before.size());
  // The clock has not moved since the last failed record, so a stamp appears here only if the
  // failure also undid the note that one had been written.
  EXPECT_EQ(added.front(), '[');
  EXPECT_NE(added.find("]\r\nthird\r\n"), std::string::npos);
}

}  // namespace
