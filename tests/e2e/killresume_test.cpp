// revstackd killed, or ended by SIGTERM, in the middle of a long unit: each
// restart goes on from the last checkpoint, and the outbox ends with exactly
// the lines of a run that was never interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/support/project.h"
#include "support/heavyunit.h"
#include "support/text.h"

namespace {

using namespace e2e;

const std::string kLong = CheckpointedWorkLine();

// Waits until the file holds the text at least count times.
bool WaitForCount(const std::string& path, const std::string& text, int count, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (Count(ReadFile(path), text) >= count) return true;
    usleep(10000);
  }
  return false;
}

std::string WithoutMs(const std::string& line) {
  return line[0] == '>' ? line : line.substr(0, line.rfind(" ("));
}

// The coordinator's port refuses every call: the outbox stays as it is.
class KillResumeTest : public OfflineProjectFixture {};

TEST_F(KillResumeTest, KilledTwiceTheOutboxEndsWithTheLinesOfAWholeRun) {
  // The uninterrupted run's outbox lines: its result and summary lines.
  std::vector<std::string> whole;
  {
    std::string folder = root_ + "/whole";
    PrepareVolunteer(folder, "Whole", port_, 10);
    std::string out = RunTool(folder, {"solve", kLong});
    size_t start = 0;
    for (size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
      std::string line = out.substr(start, end - start);
      start = end + 1;
      if (line.rfind(">(", 0) == 0 || line.rfind("704: ", 0) == 0) whole.push_back(WithoutMs(line));
    }
    ASSERT_GE(whole.size(), 2u) << out;
  }

  std::string folder = root_ + "/killed";
  // One thread: on every processor the unit would end before a kill could
  // find it half done.
  PrepareVolunteer(folder, "Killed", port_, 10, "AutoInstall=1\r\nCheckpointSeconds=1\r\nThreads=1\r\n");
  WriteFile(folder + "/FLIPWORK.INI", kLong + "\r\n");
  const std::string checkpoint = folder + "/CHECKPOINT.TXT";
  // Two kills, and an orderly end between them, which keeps the checkpoint
  // too.
  const int signals[] = {SIGKILL, SIGTERM, SIGKILL};
  for (int signal : signals) {
    std::string before = ReadFile(checkpoint);
    pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
    pids_.push_back(pid);
    // Killed once a checkpoint of this run is on disk, a little way into the
    // next interval.
    bool written = false;
    for (int waited = 0; waited < 60000 && !written; waited += 10) {
      std::string now = ReadFile(checkpoint);
      written = !now.empty() && now != before;
      if (!written) usleep(10000);
    }
    ASSERT_TRUE(written) << ReadFile(folder + "/stdout.log");
    usleep(200000);
    EXPECT_EQ(Stop(pid, signal, 5000), signal == SIGKILL ? 128 + SIGKILL : 0);
    pids_.clear();
    ASSERT_EQ(ReadLines(folder + "/FLIPWORK.INI"), std::vector<std::string>{kLong});
    ASSERT_FALSE(ReadFile(checkpoint).empty());
  }

  pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  ASSERT_TRUE(WaitForText(folder + "/LOG.TXT", "704: ", 120000)) << ReadFile(folder + "/stdout.log");
  ASSERT_TRUE(WaitForText(folder + "/stdout.log", "Computation finished.", 30000));
  EXPECT_EQ(Stop(pid, SIGTERM, 5000), 0);
  pids_.clear();

  std::vector<std::string> outbox;
  for (const std::string& line : ReadLines(folder + "/LOG.TXT")) outbox.push_back(WithoutMs(line));
  // The summary's node count is the uninterrupted run's too.
  EXPECT_EQ(outbox, whole);
  EXPECT_TRUE(ReadLines(folder + "/FLIPWORK.INI").empty());
  EXPECT_TRUE(ReadFile(checkpoint).empty());
  std::string results = ReadFile(folder + "/SOLUTION.TXT");
  EXPECT_EQ(Count(results, "Problem (c76,80)\r\n"), 4);
  EXPECT_EQ(Count(results, "Problem (c76,80)\r\nResumed from a checkpoint at "), 3) << results;
}

// An orderly end takes a checkpoint on its way out, whatever the time since
// the last one: with CheckpointSeconds an hour, SIGTERM and SIGINT each leave
// one, and the next start goes on from it.
TEST_F(KillResumeTest, AnOrderlyEndTakesACheckpointOnItsWayOut) {
  std::string folder = root_ + "/orderly";
  // One thread, as above.
  PrepareVolunteer(folder, "Orderly", port_, 10, "AutoInstall=1\r\nCheckpointSeconds=3600\r\nThreads=1\r\n");
  WriteFile(folder + "/FLIPWORK.INI", kLong + "\r\n");
  const std::string checkpoint = folder + "/CHECKPOINT.TXT";
  int runs = 0;
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
    pids_.push_back(pid);
    ++runs;
    ASSERT_EQ(WaitForCount(folder + "/SOLUTION.TXT", "Problem (c76,80)", runs, 20000), true)
        << ReadFile(folder + "/stdout.log");
    usleep(300000);
    std::string before = ReadFile(checkpoint);
    EXPECT_EQ(Stop(pid, signal, 5000), 0);
    pids_.clear();
    std::string after = ReadFile(checkpoint);
    ASSERT_NE(after.find(kLong + "\r\nNodes="), std::string::npos) << after;
    EXPECT_NE(after, before);
  }
  pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  EXPECT_TRUE(WaitForCount(folder + "/SOLUTION.TXT", "Resumed from a checkpoint at ", 2, 20000))
      << ReadFile(folder + "/SOLUTION.TXT");
  EXPECT_EQ(Stop(pid, SIGTERM, 5000), 0);
  pids_.clear();
}

}  // namespace
