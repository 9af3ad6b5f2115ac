/*
 * Gives each test of the volunteer a known start and clears up after it. SetUp enters a temporary
 * folder before anything else, so that files land there, then resets the program and puts in the
 * queue calls, the fake clock and the recording of the display. TearDown takes these away again
 * and leaves the folder last.
 */
#include "client/support/clientfixture.h"

#include "client/scheduler.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/results.h"
#include "support/programstate.h"
#include "support/recordingfrontend.h"
#include "view/logview.h"
#include "view/quitting.h"

namespace {

void NoStart() {}

}  // namespace

void ClientTest::SetUp() {
  ASSERT_TRUE(folder_.Enter("revstack-client"));
  ResetProgramState();
  // Queued units must not start the search; the outbox's check stays real.
  SetQueueCalls(NoStart, CheckConnectionWanted);
  clock_.tick.store(1000);
  clock_.wall.store(1'700'000'000);  // 2023-11-14 22:13:20 UTC
  InstallFakeClock(&clock_);
  StartRecordingUi();
}

void ClientTest::TearDown() {
  StopRecordingUi();
  InstallFakeClock(nullptr);
  ResetProgramState();
  folder_.Leave();
}

std::vector<std::string> ClientTest::LogLines() {
  std::vector<std::string> lines;
  // Higher slots hold older lines, so counting down gives the oldest first. Slot 0 is left out
  // because its line is not complete yet.
  for (int slot = kLogSlots - 1; slot >= 1; --slot) {
    char text[kLogSlotSize];
    LogCopyLine(slot, text, sizeof text);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string ClientTest::ResultsLog() { return ReadFile("SOLUTION.TXT"); }

void ClientTest::WriteLines(const std::string& name, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  WriteFile(name, text);
}
