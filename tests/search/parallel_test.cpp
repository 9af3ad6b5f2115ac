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
