// The fraction done that revstack-boinc reports: the search's position in its
// tree, taken at every point a unit's search offers.
#include "boinc/fraction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "search/workunit.h"
#include "tools/canonical.h"

namespace {

WorkUnit g_unit;
std::vector<double> g_fractions;

// Each point asks for the next, and so does every solution line (which comes
// after the unit's start has cleared any request), so that a unit that runs
// in a few milliseconds offers its points however the asking thread below
// is scheduled.
void Keep(const SearchPoint& point) {
  g_fractions.push_back(SearchFraction(g_unit, point));
  AskForCheckpoint();
}
void Drop(const char*) {}
void Ask(const char*) { AskForCheckpoint(); }

TEST(FractionTest, NeverFallsAndStaysWithinOne) {
  const char* const lines[] = {
      "WORK=1,R40-1,45,9,38,7,13,4,33,6,18,32,26,15,29,14,8,21,37,16,40,12,30,3,31,23,22,28,1,19,39,36,34,35,"
      "5,"
      "17,10,11,27,24,2,20,25",
      "WORK=643,R64-3,67,22,32,21,47,9,48,42,53,27,51,14,18,59,23,54,16,43,28,17,64,19,24,62,15,25,49,44,8,"
      "37,46,"
      "2,4,5,34,1,11,45,26,39,3,35,6,10,20,57,7,52,40,41,31,63,12,13,38,61,33,29,30,50,60,55,36,56,58",
  };
  for (const char* line : lines) {
    ASSERT_EQ(ParseWorkLine(line, &g_unit), 0);
    g_fractions.clear();
    // Points asked for all the time, as the BOINC runtime's timer asks once
    // a second; the property holds for any set of them.
    std::atomic<bool> done{false};
    std::thread asker([&] {
      while (!done.load()) AskForCheckpoint();
    });
    const CanonicalCalls calls = {Drop, Ask};
    const int code = RunCanonicalUnit(line, calls, nullptr, Keep);
    done.store(true);
    asker.join();
    ASSERT_EQ(code, 0);
    ASSERT_GT(g_fractions.size(), 10u) << line;
    for (size_t i = 0; i < g_fractions.size(); ++i) {
      EXPECT_GE(g_fractions[i], 0.0);
      EXPECT_LT(g_fractions[i], 1.0);
      if (i > 0) {
        EXPECT_GE(g_fractions[i], g_fractions[i - 1]) << line << " at point " << i;
      }
    }
    // It moves: the last points lie past the first root candidate's subtree.
    EXPECT_GT(g_fractions.back(), g_fractions.front()) << line;
  }
}

// A path the unit cannot have (a value not in the unsorted part) counts only
// the levels before it; an empty or sorted stack is 0.
TEST(FractionTest, ForeignPathsAndTrivialStacks) {
  WorkUnit unit{};
  ASSERT_EQ(ParseWorkLine("WORK=1,a,9,3,1,2,5,4", &unit), 0);
  SearchPoint point{};
  point.depth = 1;
  point.flips[0] = 4;  // position 4 of 5: the lowest unsorted is 4, the first candidate
  EXPECT_EQ(SearchFraction(unit, point), 0.0);
  point.flips[0] = 1;  // position 1: the fourth of four candidates
  EXPECT_DOUBLE_EQ(SearchFraction(unit, point), 3.0 / 4.0);
  point.flips[0] = 3;  // the top value is no candidate
  EXPECT_EQ(SearchFraction(unit, point), 0.0);
  ASSERT_EQ(ParseWorkLine("WORK=1,a,9,1,2,3", &unit), 0);
  EXPECT_EQ(SearchFraction(unit, point), 0.0);
}

}  // namespace
