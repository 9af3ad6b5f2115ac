// A fresh temporary working folder for each test of the local files, with
// every unit put back to its start state and the recording user interface
// installed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/tempfolder.h"

class WorkFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempFolder folder_;
};

// Helpers on names in the current folder (ReadFile and WriteFile come with
// the temporary folder).
bool FileExists(const std::string& name);
// The mode bits (0777) of a file, or -1.
int FileMode(const std::string& name);
