// revstackd killed in the middle of a long unit: each restart goes on from
// the last checkpoint, and the outbox ends with exactly the lines of a run
// that was never killed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/support/project.h"

namespace {

using namespace e2e;

// A random stack of 70 values that the fast search takes seconds over.
const std::string kLong =
    "WORK=701,c70,74,33,39,52,21,13,27,3,32,65,8,66,68,9,16,61,60,47,17,45,14,51,43,7,62,5,67,63,30,40,25,"
    "36,41,58,38,48,69,4,64,70,22,12,15,55,29,54,10,19,56,6,53,28,59,49,34,31,18,2,57,44,20,1,11,37,23,24,"
    "50,42,26,35,46";

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string WithoutMs(const std::string& line) {
  return line[0] == '>' ? line : line.substr(0, line.rfind(" ("));
}

class KillResumeTest : public ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    if (HasFatalFailure()) return;
    // A loopback port that refuses every call: the outbox stays as it is.
    refusing_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(refusing_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(refusing_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    close(refusing_);
    ProjectFixture::TearDown();
  }

  int refusing_ = -1;
  int port_ = 0;
};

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
      if (line.rfind(">(", 0) == 0 || line.rfind("701: ", 0) == 0) whole.push_back(WithoutMs(line));
    }
    ASSERT_GE(whole.size(), 2u) << out;
  }

  std::string folder = root_ + "/killed";
  PrepareVolunteer(folder, "Killed", port_, 10, "AutoInstall=1\r\nCheckpointSeconds=1\r\n");
  WriteFile(folder + "/FLIPWORK.INI", kLong + "\r\n");
  const std::string checkpoint = folder + "/CHECKPOINT.TXT";
  for (int kill = 0; kill < 2; ++kill) {
    std::string before = ReadFile(checkpoint);
    pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
    pids_.push_back(pid);
    // Killed once a checkpoint of this run is on disk, some way into the
    // next interval.
    bool written = false;
    for (int waited = 0; waited < 60000 && !written; waited += 10) {
      std::string now = ReadFile(checkpoint);
      written = !now.empty() && now != before;
      if (!written) usleep(10000);
    }
    ASSERT_TRUE(written) << ReadFile(folder + "/stdout.log");
    usleep(500000);
    EXPECT_EQ(Stop(pid, SIGKILL, 5000), 128 + SIGKILL);
    pids_.clear();
    ASSERT_EQ(ReadLines(folder + "/FLIPWORK.INI"), std::vector<std::string>{kLong});
    ASSERT_FALSE(ReadFile(checkpoint).empty());
  }

  pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  ASSERT_TRUE(WaitForText(folder + "/LOG.TXT", "701: ", 120000)) << ReadFile(folder + "/stdout.log");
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
  EXPECT_EQ(Count(results, "Problem (c70,74)\r\n"), 3);
  EXPECT_EQ(Count(results, "Problem (c70,74)\r\nResumed from a checkpoint at "), 2) << results;
}

}  // namespace
