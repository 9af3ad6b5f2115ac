#include "client/support/clientfixture.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/scheduler.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/results.h"
#include "shell/logview.h"
#include "shell/quitting.h"
#include "support/recordingui.h"

namespace {

void NoStart() {}

void RemoveTree(const std::string& folder) {
  std::string command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0) {
  }
}

}  // namespace

void ClientTest::SetUp() {
  char cwd[PATH_MAX];
  previous_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  char pattern[] = "/tmp/revstack-client-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  folder_ = pattern;
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  Quitting.store(0);
  ResetLineFiles();
  ResetQueue();
  ResetResults();
  ResetLogView();
  ResetScheduler();
  // Queued units must not start the search; the outbox's check stays real.
  SetQueueCalls(NoStart, nullptr);
  clock_.tick.store(1000);
  clock_.wall.store(1'700'000'000);  // 2023-11-14 22:13:20 UTC
  InstallFakeClock(&clock_);
  StartRecordingUi();
}

void ClientTest::TearDown() {
  StopRecordingUi();
  InstallFakeClock(nullptr);
  SetQueueCalls(nullptr, nullptr);
  Quitting.store(0);
  ResetLineFiles();
  ResetScheduler();
  if (chdir(previous_.c_str()) != 0) {
  }
  RemoveTree(folder_);
}

std::vector<std::string> ClientTest::LogLines() {
  std::vector<std::string> lines;
  for (int slot = kLogSlots - 1; slot >= 1; --slot) {
    char text[kLogSlotSize];
    LogCopyLine(slot, text, sizeof text);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string ClientTest::ResultsLog() {
  std::ifstream in("SOLUTION.TXT", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void ClientTest::WriteLines(const std::string& name, const std::vector<std::string>& lines) {
  std::ofstream out(name, std::ios::binary);
  for (const std::string& line : lines) out << line << "\r\n";
}
