// A fresh working folder per test of the volunteer, with the files, the log
// store, the scheduler and the clock put back to their start state. The worker
// is not started by queued units; the fake clock is installed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/tempfolder.h"

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The completed lines of the log store, oldest first, line ends dropped.
  static std::vector<std::string> LogLines();
  // The whole results log (SOLUTION.TXT), or empty.
  static std::string ResultsLog();
  // Writes a file of the working folder (lines joined with CR LF).
  static void WriteLines(const std::string& name, const std::vector<std::string>& lines);

  FakeClock clock_;
  TempFolder folder_;
};
