// What the search tests share: a fixture that starts and leaves every test
// with a fresh unit, search state and the best fast path, and WORK lines made
// from stacks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

class SearchFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// "WORK=<number>,u<size>,<flips>,<values...>".
std::string WorkLine(int number, int flips, const std::vector<int>& values);

// The length of the last solution among the captured "outbox:>(" lines, or
// -1 when there is none.
int LastSolutionLength(const std::vector<std::string>& lines);
