// The optimal solve and the quick upper bounds: shortest solutions against
// the breadth-first oracle and against the search run at the optimum and one
// above it, on every path of the fast search and on several threads; bounds
// that are real solutions.
#include "search/optimal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/benchsuite.h"
#include "search/engines.h"
#include "search/heuristic.h"
#include "search/parallel.h"
#include "search/search.h"
#include "search/support/capture.h"
#include "search/support/oracle.h"
#include "search/support/searchfixture.h"
#include "search/support/threads.h"
#include "search/workunit.h"

namespace {

// Every path of the fast search, the best first, from the table of searches.
std::vector<FastPath> FastPaths() {
  std::vector<FastPath> paths;
  for (size_t i = 0; i < kSearchEngineCount; ++i) {
    if (kSearchEngines[i].search == StartFastSearch) paths.push_back(kSearchEngines[i].path);
  }
  return paths;
}

const std::vector<FastPath> kPaths = FastPaths();

class OptimalTest : public SearchFixture {};

WorkUnit MakeUnit(const std::vector<int>& values) {
  WorkUnit u{};
  for (size_t i = 0; i < values.size(); ++i) u.Permutation[i] = values[i];
  u.Size = static_cast<int>(values.size());
  return u;
}

// Replays flip lengths; true when they sort the stack.
bool Sorts(std::vector<int> p, const std::vector<int>& flips) {
  for (int k : flips) {
    if (k < 2 || k > static_cast<int>(p.size())) return false;
    std::reverse(p.begin(), p.begin() + k);
  }
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] != static_cast<int>(i) + 1) return false;
  return true;
}

// The shortest solution the full search reports with this flip count, or -1.
int SearchedOptimum(const std::vector<int>& values, int flips) {
  std::vector<std::string> lines;
  EXPECT_EQ(RunCaptured(WorkLine(1, flips, values).c_str(), StartFastSearch, &lines), 0);
  return LastSolutionLength(lines);
}

constexpr int kShards = 4;
class OracleShardTest : public OptimalTest, public ::testing::WithParamInterface<int> {};

TEST_P(OracleShardTest, EveryStackOfEightOnEveryPath) {
  const std::vector<uint8_t>& dist = DistancesOfEight();
  std::vector<int> p = {1, 2, 3, 4, 5, 6, 7, 8};
  int count = 0;
  do {
    if (count++ % kShards != GetParam()) continue;
    int expected = dist[StackKey(p.data())];
    ASSERT_NE(expected, 0xFF);
    for (FastPath path : kPaths) {
      ChooseFastPath(path);
      OptimalResult r = SolveOptimal(MakeUnit(p), 0);
      ASSERT_EQ(r.length, expected) << WorkLine(1, 0, p);
      ASSERT_EQ(static_cast<int>(r.flips.size()), expected);
      ASSERT_TRUE(Sorts(p, r.flips)) << WorkLine(1, 0, p);
      ASSERT_FALSE(r.stopped);
      // One round per length from the breakpoint count, the last one solved.
      int h0 = BreakpointCount(MakeUnit(p).Permutation, 8);
      ASSERT_EQ(static_cast<int>(r.rounds.size()), expected - h0 + 1);
      ASSERT_TRUE(r.rounds.back().solved);
    }
  } while (std::next_permutation(p.begin(), p.end()));
  EXPECT_EQ(count, 40320);
}

INSTANTIATE_TEST_SUITE_P(Shards, OracleShardTest, ::testing::Range(0, kShards));

TEST_F(OptimalTest, RandomStacksUpToSixtyAgreeWithTheSearchAtTheOptimumAndOneAbove) {
  SplitMix64 rng{19};
  // Many small stacks, a few large ones: the full search at one above the
  // optimum is the slow part.
  const std::vector<std::pair<int, int>> sizes = {{9, 6},  {12, 6}, {16, 5}, {20, 4},
                                                  {30, 3}, {40, 2}, {50, 1}, {60, 1}};
  for (auto [n, count] : sizes) {
    for (int k = 0; k < count; ++k) {
      std::vector<int> p = RandomStack(n, &rng);
      OptimalResult best;
      for (FastPath path : kPaths) {
        ChooseFastPath(path);
        OptimalResult r = SolveOptimal(MakeUnit(p), 0);
        ASSERT_GE(r.length, 0) << WorkLine(1, 0, p);
        ASSERT_TRUE(Sorts(p, r.flips)) << WorkLine(1, 0, p);
        if (path == FastPath::kBest) {
          best = r;
        } else {
          // Every path visits the same nodes and finds the same solution.
          EXPECT_EQ(r.flips, best.flips) << WorkLine(1, 0, p);
          EXPECT_EQ(r.nodes, best.nodes) << WorkLine(1, 0, p);
        }
      }
      ChooseFastPath(FastPath::kBest);
      // Its rounds on several threads, shared at once or once they pass a
      // few nodes on one thread (searched again then): the same solution
      // and counts, round by round.
      for (int threads : kThreadCounts) {
        for (uint64_t one_thread_nodes : {uint64_t{1}, uint64_t{500}}) {
          SetSearchThreads(threads);
          SetOneThreadRoundNodes(one_thread_nodes);
          OptimalResult r = SolveOptimal(MakeUnit(p), 0);
          const std::string name = ThreadsName(threads) + " after " + std::to_string(one_thread_nodes) + " ";
          EXPECT_EQ(r.flips, best.flips) << name << WorkLine(1, 0, p);
          EXPECT_EQ(r.nodes, best.nodes) << name << WorkLine(1, 0, p);
          ASSERT_EQ(r.rounds.size(), best.rounds.size()) << name << WorkLine(1, 0, p);
          for (size_t i = 0; i < r.rounds.size(); ++i)
            EXPECT_EQ(r.rounds[i].nodes, best.rounds[i].nodes) << name;
        }
      }
      SetOneThreadRoundNodes(0);
      SetSearchThreads(1);
      EXPECT_EQ(SearchedOptimum(p, best.length), -1) << WorkLine(1, best.length, p);
      EXPECT_EQ(SearchedOptimum(p, best.length + 1), best.length) << WorkLine(1, best.length + 1, p);
    }
  }
}

// A stack of n values made of `blocks` runs of consecutive values, each run
// placed at random and reversed at random: few breakpoints however large.
std::vector<int> BlockStack(int n, int blocks, SplitMix64* rng) {
  std::vector<int> order = RandomStack(blocks, rng);
  std::vector<std::vector<int>> runs(blocks);
  int next = 1;
  for (int b = 0; b < blocks; ++b) {
    const int length =
        b + 1 < blocks ? std::max(1, n / blocks - static_cast<int>(rng->Next() % 3)) : n - next + 1;
    for (int i = 0; i < length; ++i) runs[b].push_back(next++);
    if (rng->Next() % 2 != 0) std::reverse(runs[b].begin(), runs[b].end());
  }
  std::vector<int> p;
  for (int b : order) p.insert(p.end(), runs[b - 1].begin(), runs[b - 1].end());
  return p;
}

// Stacks at the widths where the paths change their ways of working (up to
// 63 values the fast paths hold a stack in one 64-byte vector), values 1
// and n at either end included: every path the same solution, rounds and
// node counts.
TEST_F(OptimalTest, EveryPathSolvesStacksAtTheWidthsOfItsVectorsAlike) {
  SplitMix64 rng{31};
  for (int n : {29, 30, 31, 32, 33, 45, 46, 47, 48, 61, 62, 63, 64, 65}) {
    for (int k = 0; k < 3; ++k) {
      std::vector<int> p = BlockStack(n, 11, &rng);
      if (k == 1) std::reverse(p.begin(), p.end());  // n on top, 1 at the bottom
      ASSERT_EQ(static_cast<int>(p.size()), n);
      OptimalResult first;
      for (FastPath path : kPaths) {
        ChooseFastPath(path);
        OptimalResult r = SolveOptimal(MakeUnit(p), 0);
        ASSERT_GE(r.length, 0) << WorkLine(1, 0, p);
        ASSERT_TRUE(Sorts(p, r.flips)) << WorkLine(1, 0, p);
        if (path == kPaths.front()) {
          first = r;
          continue;
        }
        EXPECT_EQ(r.flips, first.flips) << WorkLine(1, 0, p);
        ASSERT_EQ(r.rounds.size(), first.rounds.size()) << WorkLine(1, 0, p);
        for (size_t i = 0; i < r.rounds.size(); ++i) EXPECT_EQ(r.rounds[i].nodes, first.rounds[i].nodes);
      }
      ChooseFastPath(FastPath::kBest);
    }
  }
}

// The solve takes an open node's candidates in its own order (the children
// with the fewest lowering flips first): a round that finds no solution
// visits exactly the nodes the unit's search visits with that flip count,
// and the last round finds a solution of the optimum's length all the same.
TEST_F(OptimalTest, RoundsWithoutASolutionVisitTheNodesOfTheUnitsSearch) {
  SplitMix64 rng{29};
  int compared = 0;
  for (int n : {12, 16, 20, 24, 28, 32, 36}) {
    for (int k = 0; k < 3; ++k) {
      std::vector<int> p = RandomStack(n, &rng);
      OptimalResult r = SolveOptimal(MakeUnit(p), 0);
      ASSERT_GE(r.length, 0) << WorkLine(1, 0, p);
      ASSERT_TRUE(Sorts(p, r.flips)) << WorkLine(1, 0, p);
      for (size_t i = 0; i + 1 < r.rounds.size(); ++i) {
        std::vector<std::string> lines;
        ASSERT_EQ(RunCaptured(WorkLine(1, r.rounds[i].flip_count, p).c_str(), StartFastSearch, &lines), 0);
        EXPECT_EQ(LastSolutionLength(lines), -1);
        EXPECT_EQ(r.rounds[i].nodes, Counters.NodeCount) << WorkLine(1, r.rounds[i].flip_count, p);
        ++compared;
      }
      EXPECT_EQ(SearchedOptimum(p, r.length + 1), r.length) << WorkLine(1, r.length + 1, p);
    }
  }
  EXPECT_GT(compared, 10);
}

TEST_F(OptimalTest, TheLinesFlipCountCapsTheRounds) {
  std::vector<int> p = {2, 1, 4, 3, 5};  // optimum 3, breakpoints 2
  OptimalResult capped = SolveOptimal(MakeUnit(p), 3);
  EXPECT_EQ(capped.length, -1);
  EXPECT_TRUE(capped.flips.empty());
  EXPECT_EQ(capped.rounds.size(), 1u);  // only the flip count 3
  EXPECT_FALSE(capped.stopped);
  OptimalResult enough = SolveOptimal(MakeUnit(p), 4);
  EXPECT_EQ(enough.length, 3);
  EXPECT_EQ(enough.flips, (std::vector<int>{3, 4, 3}));
  // Below the breakpoint count no round runs at all.
  EXPECT_TRUE(SolveOptimal(MakeUnit(p), 2).rounds.empty());
  // A sorted or empty stack is its own solution, whatever the cap.
  for (const std::vector<int>& sorted : {std::vector<int>{}, std::vector<int>{1, 2, 3}}) {
    OptimalResult r = SolveOptimal(MakeUnit(sorted), 0);
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.nodes, 0u);
  }
}

TEST_F(OptimalTest, ANodeBudgetStopsTheSolveWithoutAnAnswer) {
  SplitMix64 rng{5};
  std::vector<int> p = RandomStack(40, &rng);
  OptimalResult whole = SolveOptimal(MakeUnit(p), 0);
  ASSERT_GT(whole.nodes, 100u);
  OptimalResult cut = SolveOptimal(MakeUnit(p), 0, whole.nodes / 2);
  EXPECT_EQ(cut.length, -1);
  EXPECT_TRUE(cut.stopped);
  EXPECT_EQ(cut.nodes, whole.nodes / 2);
  // The budget leaves nothing behind: the next solve runs whole.
  EXPECT_EQ(SolveOptimal(MakeUnit(p), 0).nodes, whole.nodes);
  EXPECT_EQ(SearchControl.load(), 0u);
  // On threads, with rounds that start on one thread and are shared once
  // they grow, the budget counts the nodes of the search, not of the tries.
  SetSearchThreads(3);
  SetOneThreadRoundNodes(100);
  OptimalResult shared = SolveOptimal(MakeUnit(p), 0, whole.nodes / 2);
  SetOneThreadRoundNodes(0);
  SetSearchThreads(1);
  EXPECT_EQ(shared.length, -1);
  EXPECT_TRUE(shared.stopped);
  EXPECT_EQ(shared.nodes, whole.nodes / 2);
  EXPECT_EQ(SearchControl.load(), 0u);
}

TEST_F(OptimalTest, QuickBoundsAreRealSolutionsNoShorterThanTheOptimum) {
  SplitMix64 rng{23};
  for (int n : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 100}) {
    for (int k = 0; k < 3; ++k) {
      std::vector<int> p = RandomStack(n, &rng);
      int32_t values[kMaxValues];
      std::copy(p.begin(), p.end(), values);
      std::vector<int> greedy = GreedySolution(values, n);
      EXPECT_TRUE(Sorts(p, greedy)) << WorkLine(1, 0, p);
      std::vector<int> flips;
      int bound = QuickUpperBound(values, n, 20000, &flips);
      EXPECT_EQ(bound, static_cast<int>(flips.size()));
      EXPECT_LE(bound, static_cast<int>(greedy.size()));
      EXPECT_LE(bound, kMaxFlipCount - 1);
      EXPECT_TRUE(Sorts(p, flips)) << WorkLine(1, 0, p);
      EXPECT_GE(bound, BreakpointCount(values, n));
      // The same stack and budget give the same bound.
      EXPECT_EQ(QuickUpperBound(values, n, 20000), bound);
      if (n <= 30) {
        // Small stacks are solved to the optimum within the budget.
        OptimalResult r = SolveOptimal(MakeUnit(p), 0);
        EXPECT_EQ(bound, r.length) << WorkLine(1, 0, p);
      }
      // A budget too small for the optimal solve falls back to the rounds
      // and the greedy walk: still a real solution.
      std::vector<int> rough;
      int rough_bound = QuickUpperBound(values, n, 1, &rough);
      EXPECT_TRUE(Sorts(p, rough)) << WorkLine(1, 0, p);
      EXPECT_EQ(rough_bound, static_cast<int>(rough.size()));
      EXPECT_LE(rough_bound, static_cast<int>(greedy.size()));
    }
  }
}

TEST_F(OptimalTest, FlipLengthsReplayThePathAndRejectOneThatDoesNotSort) {
  const int32_t values[] = {2, 1, 4, 3, 5};
  const int32_t path[] = {4, 3, 1};  // values brought to the top
  bool sorts = false;
  EXPECT_EQ(FlipLengths(values, 5, path, 3, &sorts), (std::vector<int>{3, 4, 3}));
  EXPECT_TRUE(sorts);
  EXPECT_TRUE(FlipLengths(values, 5, path, 2, &sorts).empty());
  EXPECT_FALSE(sorts);
  const int32_t top[] = {2};  // the top itself: no flip brings it up
  EXPECT_TRUE(FlipLengths(values, 5, top, 1, &sorts).empty());
  EXPECT_FALSE(sorts);
}

}  // namespace
