// The worker with checkpoints: a unit stopped in the middle goes on from its
// checkpoint at the next start and leaves exactly the lines of a run that
// was never stopped; a checkpoint that is damaged, edited or of another unit
// is ignored with a message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "compute/support/computefolder.h"
#include "compute/worker.h"
#include "files/checkpoint.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "platform/clock.h"
#include "search/parallel.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"
#include "support/tempfolder.h"
#include "support/text.h"

namespace {

const std::string kSmall = "WORK=1234,T-5,6,2,1,4,3,5";
// A random stack of 72 values that the fast search takes over three seconds
// on a fast processor: two runs of a checkpoint each leave some of it.
const std::string kLong =
    "WORK=703,c72,76,7,6,1,15,26,69,5,31,46,29,54,45,22,8,55,67,70,52,21,66,47,25,33,34,2,49,58,65,35,40,"
    "23,42,13,30,11,39,17,51,44,41,18,3,50,37,43,19,57,10,63,14,71,53,59,36,62,4,24,72,20,38,61,9,64,28,"
    "56,60,27,68,12,32,48,16";

bool Exists(const char* name) { return access(name, F_OK) == 0; }

std::vector<std::string> g_outbox;
// Keeps the text up to its first newline, or all of it when there is none, so that an entry can be
// compared with a line read back from LOG.TXT.
void KeepOutbox(const char* text) { g_outbox.push_back(std::string(text, strcspn(text, "\n"))); }
void Drop(const char*) {}
void DropOverwrite() {}
const ReportSink kOutboxOnly = {Drop, Drop, KeepOutbox, Drop, DropOverwrite};

// The outbox lines of an uninterrupted run.
std::vector<std::string> OutboxOfWholeRun(const std::string& line) {
  // The vector is global and keeps the lines of an earlier call, so it is emptied first. The sink
  // is taken out and the unit and search state put back before returning, because the tests run
  // the worker in the same process.
  g_outbox.clear();
  SetReportSink(&kOutboxOnly);
  RunWorkUnitWith(line.c_str(), StartFastSearch);
  SetReportSink(nullptr);
  ResetWorkUnit();
  ResetSearch();
  return g_outbox;
}

// The small unit's point after its second node (3 4 1 2 5), the third
// (1 4 3 2 5) not entered yet.
SearchPoint AfterSecondNode() {
  SearchPoint point{};
  point.depth = 2;
  point.flips[0] = 3;
  point.flips[1] = 1;
  point.FlipLimit = 6;
  point.NodeCount = 2;
  return point;
}

// Cuts a summary line before its time, which differs from run to run, and keeps the node count:
// "1234: 3 solutions found in 9 nodes (50..." becomes "1234: 3 solutions found in 9". Solution
// lines, which start with '>', stay whole.
std::string WithoutMs(const std::string& line) {
  size_t at = line.find(" nodes (");
  return line[0] != '>' && at != std::string::npos ? line.substr(0, at) : line;
}

std::vector<std::string> WithoutMs(std::vector<std::string> lines) {
  for (std::string& l : lines) l = WithoutMs(l);
  return lines;
}

class ResumeTest : public ComputeTest {
 protected:
  void Settings(const std::string& text) {
    // A failed ASSERT in this helper or the next one ends the helper alone; the calling test goes
    // on.
    ASSERT_TRUE(WriteFile("REVSTACK.INI", text));
    ResetLineFiles();
  }
  void RunToTheEnd(const std::string& line) {
    QueueQuietly({line});
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(QueueCount(), 0);
  }
};

TEST_F(ResumeTest, AStoppedUnitGoesOnFromItsCheckpointWithTheLinesOfAWholeRun) {
  const std::vector<std::string> whole = OutboxOfWholeRun(kLong);
  // The fake clock makes each checkpoint due at once, however fast the
  // machine runs the unit.
  // (Static: a ticker left running by a failed assertion may still read it.)
  static FakeClock clock;
  clock.tick = 0;
  InstallFakeClock(&clock);
  Settings("CheckpointSeconds=1\r\n");
  QueueQuietly({kLong});
  for (int stop = 0; stop < 2; ++stop) {
    std::string before = ReadFile(kCheckpointFile);
    StartComputation();
    clock.tick += 1000;
    ASSERT_TRUE(WaitFor([&] {
      std::string now = ReadFile(kCheckpointFile);
      return !now.empty() && now != before;
    }));
    HaltComputation();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(QueueCount(), 1);
    std::string line;
    SearchPoint point{};
    ASSERT_EQ(LoadCheckpoint(&line, &point), CheckpointState::kFound);
    EXPECT_EQ(line, kLong);
  }
  StartComputation();
  ASSERT_TRUE(WaitIdle());
  InstallFakeClock(nullptr);
  EXPECT_EQ(QueueCount(), 0);
  EXPECT_FALSE(Exists(kCheckpointFile));

  EXPECT_EQ(WithoutMs(Lines(ReadFile("LOG.TXT"))), WithoutMs(whole));
  std::string results = ReadFile("SOLUTION.TXT");
  EXPECT_EQ(Count(results, "Problem (c72,76)\r\nResumed from a checkpoint at "), 2);
  EXPECT_EQ(Count(results, "Problem (c72,76)\r\n"), 3);
  EXPECT_TRUE(Contains(results, WithoutMs(whole.back())));
}

TEST_F(ResumeTest, ACheckpointAskedForOnEightThreadsGoesOnOnOne) {
  const std::vector<std::string> whole = OutboxOfWholeRun(kLong);
  Settings("");  // a checkpoint every 300 seconds: only the one asked for comes
  QueueQuietly({kLong});
  SetSearchThreads(8);
  StartComputation();
  // Asked for once the unit runs: its start clears any earlier request.
  ASSERT_TRUE(WaitFor([] { return Contains(ReadFile("SOLUTION.TXT"), "Problem (c72,76)"); }));
  CheckpointAndHalt(30000);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(QueueCount(), 1);
  ASSERT_TRUE(Exists(kCheckpointFile));
  SetSearchThreads(1);
  StartComputation();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(QueueCount(), 0);
  EXPECT_EQ(WithoutMs(Lines(ReadFile("LOG.TXT"))), WithoutMs(whole));
  EXPECT_EQ(Count(ReadFile("SOLUTION.TXT"), "Problem (c72,76)\r\nResumed from a checkpoint at "), 1);
}

TEST_F(ResumeTest, AFittingCheckpointIsResumedAndRemovedWhenTheUnitIsDone) {
  SearchPoint point = AfterSecondNode();
  point.milliseconds = 5000;
  SaveCheckpoint(kSmall.c_str(), point);
  Settings("");  // the default, 300 seconds
  RunToTheEnd(kSmall);
  std::string results = ReadFile("SOLUTION.TXT");
  EXPECT_TRUE(Contains(
      results, "Problem (T-5,6)\r\nResumed from a checkpoint at 2 nodes\r\nSolution to T-5 at 5 (5 nodes)"));
  // The recorded milliseconds and those of this run (none to speak of).
  std::vector<std::string> outbox = Lines(ReadFile("LOG.TXT"));
  ASSERT_EQ(outbox.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(outbox.begin(), outbox.begin() + 3),
            (std::vector<std::string>{">(5,T-5) 4 3 4 3 4", ">(4,T-5) 4 2 4 2", ">(3,T-5) 3 4 3"}));
  // However loaded the machine, this run adds its own time to the 5000
  // milliseconds recorded, never less.
  const std::string summary = "1234: 3 solutions found in 9 nodes (";
  ASSERT_EQ(outbox[3].rfind(summary, 0), 0u) << outbox[3];
  const unsigned long ms = std::stoul(outbox[3].substr(summary.size()));
  EXPECT_GE(ms, 5000u) << outbox[3];
  EXPECT_LT(ms, 65000u) << outbox[3];
  EXPECT_EQ(outbox[3].substr(outbox[3].size() - 4), " ms)") << outbox[3];
  EXPECT_FALSE(Exists(kCheckpointFile));
}

TEST_F(ResumeTest, CheckpointsOffComputeFromTheStart) {
  SearchPoint point{};
  point.depth = 1;
  point.flips[0] = 3;
  point.FlipLimit = 6;
  point.NodeCount = 1;
  SaveCheckpoint(kSmall.c_str(), point);
  // The checkpoint fits the unit, so the setting alone keeps it from being resumed. The file is
  // still gone once the unit is done.
  Settings("CheckpointSeconds=0\r\n");
  RunToTheEnd(kSmall);
  EXPECT_FALSE(Contains(ReadFile("SOLUTION.TXT"), "checkpoint"));
  EXPECT_EQ(WithoutMs(Lines(ReadFile("LOG.TXT"))), WithoutMs(OutboxOfWholeRun(kSmall)));
  EXPECT_FALSE(Exists(kCheckpointFile));
}

TEST_F(ResumeTest, DamagedEditedOrForeignCheckpointsAreIgnoredWithAMessage) {
  SearchPoint point = AfterSecondNode();
  SaveCheckpoint(kSmall.c_str(), point);
  const std::string real = ReadFile(kCheckpointFile);
  SaveCheckpoint("WORK=77,T-3,4,3,1,2", point);
  const std::string foreign = ReadFile(kCheckpointFile);
  std::string edited = real;
  // The replacement has the same seven characters' length, so the file keeps its size and form and
  // differs in one digit.
  edited.replace(edited.find("Nodes=2"), 7, "Nodes=3");
  const std::vector<std::string> whole = WithoutMs(OutboxOfWholeRun(kSmall));

  struct Case {
    std::string file;
    std::string message;
  };
  const std::string damaged =
      "The checkpoint file is damaged or was edited; the unit is computed from its start.";
  // Three files are cut short, at half, after one byte and three bytes before the end. The foreign
  // one is intact and gets its own message.
  const Case cases[] = {
      {real.substr(0, real.size() / 2), damaged},
      {real.substr(0, 1), damaged},
      {real.substr(0, real.size() - 3), damaged},
      {edited, damaged},
      {foreign, "The checkpoint belongs to another unit; the unit is computed from its start."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(WriteFile(kCheckpointFile, c.file));
    // Both logs are emptied for each case, since the outbox is compared as a whole and the results
    // must not show an earlier case's message.
    ASSERT_TRUE(WriteFile("LOG.TXT", ""));
    ASSERT_TRUE(WriteFile("SOLUTION.TXT", ""));
    Settings("");
    ClearUiRecord();
    RunToTheEnd(kSmall);
    std::string results = ReadFile("SOLUTION.TXT");
    EXPECT_TRUE(Contains(results, c.message + "\r\nProblem (T-5,6)\r\nSolution to T-5 at 5 (5 nodes)"))
        << results;
    EXPECT_EQ(CountLogged(c.message), 1);
    EXPECT_FALSE(Contains(results, "Resumed"));
    EXPECT_EQ(WithoutMs(Lines(ReadFile("LOG.TXT"))), whole);
    EXPECT_FALSE(Exists(kCheckpointFile));
  }
}

}  // namespace
