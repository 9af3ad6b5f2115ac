// A fresh temporary working folder for each test of the local files, with
// every unit put back to its start state and the recording user interface
// installed.
#pragma once

#include <gtest/gtest.h>

#include <string>

class WorkFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string folder_;
  std::string previous_;
};

// Whole-file helpers on names in the current folder.
std::string ReadWholeFile(const std::string& name);
bool FileExists(const std::string& name);
void WriteWholeFile(const std::string& name, const std::string& content);
// The mode bits (0777) of a file, or -1.
int FileMode(const std::string& name);
