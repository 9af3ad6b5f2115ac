// The search on several threads against the one-thread search: seeded units
// whose solutions come at many depths and counts, with every line and count
// compared; a stop from another thread ends the unit on every thread.
// Runs under ThreadSanitizer.
#include "search/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engines.h"
#include "search/benchsuite.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/support/capture.h"
#include "search/support/searchfixture.h"
#include "search/support/threads.h"
#include "search/workunit.h"

namespace {

class ParallelTest : public SearchFixture {};

// Stacks of 10 to 40 values, fully shuffled, with flip counts from far above
// their optimum (long chains of solutions, the first ones deep) to just
// above it (one solution near the end).
std::vector<std::string> DifferentialUnits() {
  std::vector<std::string> units;
  SplitMix64 rng{20270103};
  int number = 1;
  for (int n = 10; n <= 40; n += 3) {
    std::vector<int> p = RandomStack(n, &rng);
    for (int slack : {1, 3, 8}) units.push_back(WorkLine(number++, n + slack, p));
  }
  return units;
}

TEST_F(ParallelTest, SeededUnitsGiveTheLinesOfOneThread) {
  int solutions = 0;
  for (const std::string& line : DifferentialUnits()) {
    std::vector<std::string> one;
    ASSERT_EQ(RunCaptured(line.c_str(), StartFastSearch, &one), 0);
    uint64_t nodes = Counters.NodeCount;
    solutions += Counters.SolutionCount;
    for (size_t k = 1; k < std::size(kThreadCounts); ++k) {
      int threads = kThreadCounts[k];
      // Each fast path on its share of the units and counts.
      const Engine& e = kEngines[2 + (k + nodes) % (std::size(kEngines) - 2)];
      ChooseFastPath(e.path);
      std::vector<std::string> lines;
      ASSERT_EQ(RunCaptured(line.c_str(), OnThreads(e.search, threads), &lines), 0);
      ChooseFastPath(FastPath::kBest);
      EXPECT_EQ(lines, one) << e.name << " " << ThreadsName(threads) << " " << line;
      EXPECT_EQ(Counters.NodeCount, nodes) << e.name << " " << ThreadsName(threads) << " " << line;
    }
  }
  // Chains of solutions, not single ones.
  EXPECT_GT(solutions, 100);
}

// Subtrees searched under a higher limit than the one-thread search has
// when it gets to them, each one of them: without a solution they are read
// from their counts by depth plus bound (the root of one entered as a tight
// node's child after a solution, the tight nodes on the path to the point
// of one that handed back its rest), with one their count up to the first
// solution shorter than the walk's limit, or they are searched again.
TEST_F(ParallelTest, SubtreesSearchedUnderAHigherLimitGiveTheLinesOfOneThread) {
  int solutions = 0;
  for (const std::string& line : DifferentialUnits()) {
    std::vector<std::string> one;
    ASSERT_EQ(RunCaptured(line.c_str(), StartFastSearch, &one), 0);
    const uint64_t nodes = Counters.NodeCount;
    solutions += Counters.SolutionCount;
    for (int slack : {1, 2, 5}) {
      for (int threads : {2, 3, 8}) {
        if (SkippedWhenSanitized(threads)) continue;
        SetListingSlack(slack);
        std::vector<std::string> lines;
        const int code = RunCaptured(line.c_str(), OnThreads(StartFastSearch, threads), &lines);
        SetListingSlack(0);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(lines, one) << "slack " << slack << " " << ThreadsName(threads) << " " << line;
        EXPECT_EQ(Counters.NodeCount, nodes)
            << "slack " << slack << " " << ThreadsName(threads) << " " << line;
      }
    }
  }
  EXPECT_GT(solutions, 100);
}

// Stacks of 64 to 72 values some dozens of flips from sorted, with flip
// counts a few above their breakpoint count: chains of two to four
// solutions in trees of 10^4 to 10^5 nodes, with wide tight subtrees.
const char* const kWideUnits[] = {
    "WORK=6426,s64,34,58,59,60,62,63,57,56,55,44,43,42,41,40,39,38,37,36,35,34,33,20,21,22,23,53,"
    "28,32,31,30,29,1,25,26,27,14,13,12,11,24,7,2,61,4,51,5,6,64,54,8,9,10,17,18,19,47,48,49,50,"
    "52,46,3,15,16,45",
    "WORK=6456,s64,29,54,53,52,10,51,50,12,45,46,24,23,22,21,63,20,19,18,17,16,37,36,35,34,33,47,"
    "44,43,42,41,40,39,38,28,27,11,2,3,4,9,8,55,56,57,58,59,60,61,62,32,31,30,29,26,25,5,15,14,13,"
    "1,7,6,49,48,64",
    "WORK=6836,s68,29,19,8,7,6,5,60,34,33,32,16,17,18,22,23,24,25,26,27,28,9,57,56,55,54,53,52,51,"
    "50,44,43,42,41,40,39,11,10,61,62,38,37,36,35,13,4,3,2,1,21,14,15,49,48,29,30,31,47,46,45,12,"
    "20,63,64,65,66,67,68,59,58",
    "WORK=6846,s68,32,40,19,18,17,16,15,14,13,12,45,44,43,42,41,65,66,57,58,59,22,50,49,48,47,46,"
    "29,23,61,62,63,64,30,60,28,27,26,21,20,35,34,33,32,51,2,54,55,24,25,8,7,6,5,4,3,1,56,39,38,"
    "37,36,31,11,10,9,53,52,67,68",
    "WORK=6856,s68,30,24,57,56,55,54,53,52,51,50,28,29,66,30,31,32,33,34,35,36,20,21,62,61,60,59,"
    "58,48,65,64,37,38,39,40,9,10,11,23,22,25,1,2,3,4,5,6,7,63,26,67,27,44,43,42,41,49,12,13,14,"
    "15,16,17,18,19,47,46,45,68,8",
    "WORK=7254,s72,36,40,39,38,37,36,35,34,23,41,3,2,67,68,10,9,8,7,6,5,65,64,25,63,20,19,18,60,"
    "61,62,59,56,24,50,51,52,53,66,16,15,4,11,12,13,14,22,21,49,1,42,58,57,55,47,46,45,44,43,32,"
    "33,69,54,26,27,28,29,30,31,17,48,70,71,72",
};
// Two more whose subtrees, made to hand back their rest every 40 nodes,
// fail when the walk takes a point's path for open nodes only.
const char* const kFinelySplitUnits[] = {
    "WORK=6425,s64,28,58,30,31,32,1,9,56,57,45,29,28,27,26,14,15,16,17,18,64,63,62,61,60,59,7,55,"
    "54,8,13,51,50,49,48,47,46,3,4,5,6,20,34,33,10,11,12,52,53,19,2,21,22,23,24,25,35,36,37,38,39,"
    "40,41,42,43,44",
    "WORK=6555,s65,26,48,55,23,22,21,20,19,18,17,16,49,14,54,4,5,6,7,30,29,28,27,26,25,24,57,58,"
    "59,60,61,62,31,9,8,1,63,64,65,2,3,45,44,43,42,41,40,53,52,51,50,39,38,37,36,35,34,33,32,15,"
    "10,11,12,13,56,47,46",
};

// Each subtree made to hand back its rest after a few nodes, in an open
// node or a tight one, at any depth, and some listed with a higher limit
// too: the walk goes down each point's path with the nodes that were
// entered tight marked tight, so that after a later solution they enter
// their remaining children, each its root alone, as the one-thread search
// does.
TEST_F(ParallelTest, SubtreesThatHandBackTheirRestAnywhereGiveTheLinesOfOneThread) {
  int solutions = 0;
  size_t k = 0;
  auto check = [&](const char* line, uint64_t after, int slack) {
    std::vector<std::string> one;
    ASSERT_EQ(RunCaptured(line, StartFastSearch, &one), 0);
    const uint64_t nodes = Counters.NodeCount;
    solutions += Counters.SolutionCount;
    for (int threads : {2, 3, 8}) {
      if (SkippedWhenSanitized(threads)) continue;
      const Engine& e = kEngines[2 + k++ % (std::size(kEngines) - 2)];
      ChooseFastPath(e.path);
      SetSplitAfter(after);
      SetListingSlack(slack);
      std::vector<std::string> lines;
      const int code = RunCaptured(line, OnThreads(StartFastSearch, threads), &lines);
      SetListingSlack(0);
      SetSplitAfter(0);
      ChooseFastPath(FastPath::kBest);
      ASSERT_EQ(code, 0);
      const std::string where = std::string(e.name) + " after " + std::to_string(after) + " slack " +
                                std::to_string(slack) + " " + ThreadsName(threads) + " " + line;
      EXPECT_EQ(lines, one) << where;
      EXPECT_EQ(Counters.NodeCount, nodes) << where;
    }
  };
  for (const char* line : kFinelySplitUnits) check(line, 40, 0);
  // Below 64 values the tight walks take no points: only open nodes do (the
  // differential units of 10 to 28 values).
  const std::vector<std::string> small = DifferentialUnits();
  for (size_t i = 0; i < 21; ++i) check(small[i].c_str(), 20, 0);
  // (A higher limit makes the subtrees many times bigger.)
  for (const char* line : kWideUnits)
    for (auto [after, slack] : {std::pair<uint64_t, int>{700, 0}, {5000, 0}, {5000, 1}})
      check(line, after, slack);
  EXPECT_GE(solutions, 50);
}

// The unit RunWorkUnit runs takes the count SetSearchThreads set.
TEST_F(ParallelTest, TheUnitsSearchUsesTheThreadsSet) {
  const std::string line = BenchSuite()[8].line;
  std::vector<std::string> one, many;
  SetSearchThreads(1);
  ASSERT_EQ(RunCaptured(line.c_str(), StartUnitSearch, &one), 0);
  SetSearchThreads(4);
  EXPECT_EQ(SearchThreads(), 4);
  ASSERT_EQ(RunCaptured(line.c_str(), StartUnitSearch, &many), 0);
  EXPECT_EQ(many, one);
  SetSearchThreads(0);
  EXPECT_EQ(SearchThreads(), UsableProcessors());
}

std::atomic<int> g_solutions{0};
std::atomic<int> g_summaries{0};
void CountSolution(const char* text) {
  std::string line = text;
  if (line.rfind("Solution to ", 0) == 0) g_solutions.fetch_add(1);
  if (line.find(" solutions found in ") != std::string::npos) g_summaries.fetch_add(1);
}
void Ignore(const char*) {}
void NoOverwrite() {}
const ReportSink kCountSink = {Ignore, CountSolution, Ignore, Ignore, NoOverwrite};

// A stop stored while every thread searches ends the unit: no summary, and
// the search returns, which it does only once each of its threads is done.
TEST_F(ParallelTest, AStopFromAnotherThreadEndsTheUnitOnEveryThread) {
  // A random stack of 72 values with a very loose flip count: its first
  // solution within 1.4 million nodes, then a long search.
  const std::string line =
      "WORK=703,c72,100,7,6,1,15,26,69,5,31,46,29,54,45,22,8,55,67,70,52,21,66,47,25,33,34,2,49,58,65,35,40,"
      "23,42,13,30,11,39,17,51,44,41,18,3,50,37,43,19,57,10,63,14,71,53,59,36,62,4,24,72,20,38,61,9,64,28,"
      "56,60,27,68,12,32,48,16";
  g_solutions.store(0);
  g_summaries.store(0);
  SetReportSink(&kCountSink);
  std::atomic<bool> returned{false};
  std::thread unit([&] {
    RunWorkUnitWith(line.c_str(), OnThreads(StartFastSearch, 8));
    returned.store(true);
  });
  // The first solution shows that the threads are well into the unit.
  while (g_solutions.load() == 0 && !returned.load()) std::this_thread::yield();
  SearchControl.store(kSearchStop);
  unit.join();
  SetReportSink(nullptr);
  EXPECT_GE(g_solutions.load(), 1);
  EXPECT_EQ(g_summaries.load(), 0);
  EXPECT_EQ(SearchControl.load(), kSearchStop);
}

}  // namespace
