// A fresh temporary working folder for each test of the computing threads,
// with every unit put back to its start state and a recording front end whose
// notifications can run a hook on the notifying thread (the worker's or the
// ticker's), as a desktop's handler would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/tempfolder.h"

class ComputeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempFolder folder_;
};

// One notification of the log view: "scroll" (a new line) or "refresh" (the
// newest line replaced), with the newest line as the store held it.
struct LogEvent {
  std::string kind;
  std::string line;
};

std::vector<LogEvent> LogEvents();
// The texts of the log events, in order (a replaced line appears again).
std::vector<std::string> LoggedLines();
// How many log events carry a line that starts with prefix.
int CountLogged(const std::string& prefix);
// The run-command texts shown, in order, with repeats of the same text folded.
std::vector<std::string> RunTexts();
std::vector<std::string> Titles();
void ClearUiRecord();

// Hooks, called on the notifying thread after the event is recorded. Set them
// only while computing is idle.
void SetLineHook(std::function<void(const std::string& line)> hook);
void SetTitleHook(std::function<void(const std::string& title)> hook);
void SetTrayHook(std::function<void()> hook);

// Polls pred every millisecond for up to timeout_ms; true once it held.
bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 30000);
// Waits until WorkerRunning and TickerRunning are both 0.
bool WaitIdle(int timeout_ms = 30000);

// Queues lines without starting computing.
void QueueQuietly(const std::vector<std::string>& lines);
std::vector<std::string> QueuedLines();

// A WORK line of a random permutation of size values, seeded, with a flip
// count ten above the size: at 100 values it runs far longer than any test.
std::string HeavyUnit(int number, const std::string& name, int size, unsigned seed);
