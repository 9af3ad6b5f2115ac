// Checkpoints and resumption: a unit interrupted at chosen node counts and
// resumed from its checkpoint each time must give, with every search and on
// any number of threads (a unit stopped under one number resumed under
// another), the lines and counts of the uninterrupted run.
// Runs under ThreadSanitizer.
#include "search/checkpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engines.h"
#include "platform/clock.h"
#include "search/benchsuite.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/support/capture.h"
#include "search/support/searchfixture.h"
#include "search/support/threads.h"
#include "search/workunit.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class CheckpointTest : public SearchFixture {};

// The hook of the interrupted runs: keeps the point, then stops the search
// right there, or `g_later` nodes after it.
SearchPoint g_point;
int g_points;
uint64_t g_later;
void KeepAndStop(const SearchPoint& point) {
  g_point = point;
  ++g_points;
  if (g_later == 0) {
    SearchControl.store(kSearchStop);
  } else {
    SetNodeTrigger(point.NodeCount + g_later, kSearchStop);
  }
}

std::vector<std::string> Uninterrupted(const std::string& line, const Engine& e, uint64_t* nodes) {
  ChooseFastPath(e.path);
  std::vector<std::string> lines;
  EXPECT_EQ(RunCaptured(line.c_str(), e.search, &lines), 0);
  *nodes = Counters.NodeCount;
  return lines;
}

struct Chain {
  std::vector<std::string> lines;  // every run's, in order
  int resumes = 0;
  uint64_t nodes = 0;  // the last run's count
  bool completed = false;
};

// Runs the unit, asking for a checkpoint when the count reaches each of
// `at` in turn, and resumes it from every point taken: the first run on
// `threads` threads, each later one on the next count of kThreadCounts.
Chain Interrupted(const std::string& line, const Engine& e, const std::vector<uint64_t>& at, uint64_t later,
                  int threads = 1) {
  ChooseFastPath(e.path);
  Chain chain;
  std::optional<SearchPoint> from;
  g_later = later;
  for (size_t i = 0; i <= at.size(); ++i) {
    if (i < at.size() && from && at[i] <= from->NodeCount) continue;
    SetCheckpointHook(KeepAndStop);
    if (from) SetResumePoint(*from);
    SetNodeTrigger(i < at.size() ? at[i] : 0, kTriggerCheckpoint);
    int before = g_points;
    std::vector<std::string> lines;
    int on =
        chain.resumes == 0 ? threads : kThreadCounts[(chain.resumes + threads) % std::size(kThreadCounts)];
    EXPECT_EQ(RunCaptured(line.c_str(), OnThreads(e.search, on), &lines), 0);
    chain.nodes = Counters.NodeCount;
    chain.lines.insert(chain.lines.end(), lines.begin(), lines.end());
    SetNodeTrigger(0, 0);
    bool stopped = (SearchControl.load() & kSearchStop) != 0;
    if (!stopped) {
      chain.completed = true;
      break;
    }
    // Stopped only after a point was taken.
    EXPECT_GT(g_points, before);
    from = g_point;
    ++chain.resumes;
  }
  SetCheckpointHook(nullptr);
  return chain;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Lines of runs that were stopped at their point, put together: the problem
// line of the first run only, no resumption lines.
std::vector<std::string> Joined(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool problem = false;
  for (const std::string& l : lines) {
    if (StartsWith(l, "record:Resumed from a checkpoint at ")) continue;
    if (StartsWith(l, "record:Problem (")) {
      if (problem) continue;
      problem = true;
    }
    out.push_back(l);
  }
  return out;
}

// What the outbox keeps: every outbox line once, ignoring case.
std::vector<std::string> Outbox(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (!StartsWith(l, "outbox:")) continue;
    bool held = std::any_of(out.begin(), out.end(), [&](const std::string& o) {
      return o.size() == l.size() && std::equal(o.begin(), o.end(), l.begin(), [](char a, char b) {
               return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
             });
    });
    if (!held) out.push_back(l);
  }
  return out;
}

// Seeded stacks of many sizes, each scrambled by a few flips and given a
// flip count some above what it needs, so that the search has open nodes
// all the way.
std::vector<std::string> SeededUnits() {
  std::vector<std::string> units;
  SplitMix64 rng{17};
  for (int n : {3, 5, 7, 9, 11, 13, 16, 20, 25, 31, 40, 63, 64, 65, 80, 100}) {
    std::vector<int> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = i + 1;
    int scramble = std::min(n, 3 + n / 10);
    for (int f = 0; f < scramble; ++f) std::reverse(p.begin(), p.begin() + 2 + rng.Below(n - 1));
    units.push_back(WorkLine(n, scramble + 3, p));
  }
  // Fully shuffled small stacks: many solutions, deep open paths.
  for (int n : {8, 10, 12, 14, 16}) {
    units.push_back(WorkLine(100 + n, n + 4, RandomStack(n, &rng)));
  }
  return units;
}

std::vector<std::string> SuiteUnits(bool whole) {
  std::vector<std::string> units;
  for (const BenchUnit& u : BenchSuite())
    if (whole || u.size <= 44) units.push_back(u.line);
  return units;
}

std::vector<uint64_t> CountsFor(uint64_t nodes) {
  std::vector<uint64_t> at = {1, 2, nodes / 5 + 1, nodes / 2, nodes / 2 + 3, nodes * 4 / 5, nodes - 1};
  at.erase(std::remove(at.begin(), at.end(), uint64_t{0}), at.end());
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

class ResumeTest : public CheckpointTest, public ::testing::WithParamInterface<std::tuple<Engine, int>> {};

void ExpectResumedLikeUninterrupted(const std::vector<std::string>& units, const Engine& e, int threads,
                                    int* resumes) {
  for (const std::string& line : units) {
    uint64_t nodes = 0;
    // The engine's own uninterrupted lines; the search tests hold them equal
    // to the reference's.
    std::vector<std::string> whole = Uninterrupted(line, e, &nodes);
    std::vector<uint64_t> at = CountsFor(nodes);
    Chain exact = Interrupted(line, e, at, 0, threads);
    ASSERT_TRUE(exact.completed) << e.name << " " << line;
    EXPECT_EQ(exact.nodes, nodes) << e.name << " " << line;
    EXPECT_EQ(Joined(exact.lines), whole) << e.name << " " << line;
    *resumes += exact.resumes;
    // Stopped some nodes after each point: the lines found between point and
    // stop come again, and the outbox keeps them once.
    Chain late = Interrupted(line, e, at, 5, threads);
    ASSERT_TRUE(late.completed) << e.name << " " << line;
    EXPECT_EQ(late.nodes, nodes) << e.name << " " << line;
    EXPECT_EQ(Outbox(late.lines), Outbox(whole)) << e.name << " " << line;
    EXPECT_EQ(late.lines.back(), whole.back()) << e.name << " " << line;
  }
}

TEST_P(ResumeTest, SeededUnitsOfManySizes) {
  int resumes = 0;
  const auto& [e, threads] = GetParam();
  ExpectResumedLikeUninterrupted(SeededUnits(), e, threads, &resumes);
  // Points were taken and resumed from in most units, not skipped.
  EXPECT_GT(resumes, 40);
}

TEST_P(ResumeTest, TheBenchmarkSuite) {
  const auto& [e, threads] = GetParam();
  bool whole = !kSanitized || e.search == StartFastSearch;
  if (kSanitized && e.search == StartSearch)
    GTEST_SKIP() << "the reference runs the suite in the plain build only";
  // The slow searches take half a minute for the suite; on threads they run
  // the seeded units above.
  if (threads > 1 && e.search != StartFastSearch)
    GTEST_SKIP() << "the slow searches run the suite on one thread";
  if (kSanitized && threads > 1 && e.path != FastPath::kBest)
    GTEST_SKIP() << "under the sanitizers the best path runs the suite on threads";
  if (SkippedWhenSanitized(threads)) GTEST_SKIP() << "this count runs in the plain build only";
  int resumes = 0;
  ExpectResumedLikeUninterrupted(SuiteUnits(whole), e, threads, &resumes);
  EXPECT_GT(resumes, 30);
}

INSTANTIATE_TEST_SUITE_P(Searches, ResumeTest,
                         ::testing::Combine(::testing::ValuesIn(kEngines),
                                            ::testing::ValuesIn(kThreadCounts)),
                         [](const ::testing::TestParamInfo<std::tuple<Engine, int>>& info) {
                           std::string name = std::get<0>(info.param).name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_on_" + std::to_string(std::get<1>(info.param));
                         });

// The point taken when a checkpoint is asked for at a chosen count: at the
// next child an open node enters, with the path, the limit and the counters
// of that moment; every search takes the same one, or none.
TEST_F(CheckpointTest, EverySearchTakesTheSamePoint) {
  const std::string line = BenchSuite()[5].line;  // a random stack of 40
  int taken = 0;
  for (uint64_t at : {uint64_t{1}, uint64_t{50}, uint64_t{4000}, uint64_t{20000}, uint64_t{200000}}) {
    std::optional<SearchPoint> first;
    bool first_took = false;
    for (int run = 0; run < static_cast<int>(std::size(kEngines) * std::size(kThreadCounts)); ++run) {
      const Engine& e = kEngines[static_cast<size_t>(run) % std::size(kEngines)];
      int threads = kThreadCounts[static_cast<size_t>(run) / std::size(kEngines)];
      ChooseFastPath(e.path);
      g_later = 0;
      SetCheckpointHook(KeepAndStop);
      SetNodeTrigger(at, kTriggerCheckpoint);
      std::vector<std::string> lines;
      int before = g_points;
      RunCaptured(line.c_str(), OnThreads(e.search, threads), &lines);
      SetNodeTrigger(0, 0);
      SetCheckpointHook(nullptr);
      bool took = g_points > before;
      if (run == 0) {
        first_took = took;
        if (took) first = g_point;
        taken += took;
      }
      ASSERT_EQ(took, first_took) << e.name << " " << at;
      if (!took) continue;
      ASSERT_GE(g_point.NodeCount, at);
      EXPECT_TRUE(ResumePointFits(Unit, g_point));
      EXPECT_EQ(g_point.NodeCount, first->NodeCount) << e.name;
      EXPECT_EQ(g_point.depth, first->depth) << e.name;
      EXPECT_TRUE(std::equal(g_point.flips, g_point.flips + g_point.depth, first->flips)) << e.name;
      EXPECT_EQ(g_point.FlipLimit, first->FlipLimit) << e.name;
      EXPECT_EQ(g_point.SolutionCount, first->SolutionCount) << e.name;
    }
  }
  EXPECT_GE(taken, 3);
}

// The worked example resumed just before its third node: the lines from there
// on, the counts of the whole run, and the recorded milliseconds added.
TEST_F(CheckpointTest, ResumedUnitShowsItsStartAndCountsTimeOverEveryRun) {
  const char* line = "WORK=1234,T-5,6,2,1,4,3,5";
  for (const Engine& e : kEngines) {
    ChooseFastPath(e.path);
    SearchPoint point{};
    point.depth = 2;
    point.flips[0] = 3;  // node 2, 3 4 1 2 5
    point.flips[1] = 1;  // node 3, 1 4 3 2 5, not entered yet
    point.FlipLimit = 6;
    point.NodeCount = 2;
    point.SolutionCount = 0;
    point.milliseconds = 1234;
    SetResumePoint(point);
    std::vector<std::string> lines;
    ASSERT_EQ(RunCaptured(line, e.search, &lines), 0);
    EXPECT_EQ(lines, WorkedExampleLines(true, "1234")) << e.name;
  }
}

// Points that the search of the unit cannot reach are refused before the
// search touches its tables: the unit is computed from its start.
TEST_F(CheckpointTest, PointsThatDoNotFitAreRefused) {
  const char* line = "WORK=1234,T-5,6,2,1,4,3,5";  // stack 2 1 4 3 5, h0 = 2, m = 3
  ASSERT_EQ(ParseWorkLine(line, &Unit), 0);
  auto point = [](int depth, std::vector<int32_t> flips, int32_t limit, uint64_t nodes, int32_t solutions) {
    SearchPoint p{};
    p.depth = depth;
    std::copy(flips.begin(), flips.end(), p.flips);
    p.FlipLimit = limit;
    p.NodeCount = nodes;
    p.SolutionCount = solutions;
    return p;
  };
  struct Case {
    const char* why;
    SearchPoint p;
    bool fits;
  };
  const Case cases[] = {
      {"the root's first child", point(1, {3}, 6, 1, 0), true},
      {"two levels down", point(2, {3, 1}, 6, 2, 0), true},
      {"a tight child", point(3, {3, 1, 2}, 6, 3, 0), true},
      {"a flip below the sorted part", point(1, {5}, 6, 1, 0), false},
      {"the top itself", point(1, {2}, 6, 1, 0), false},
      {"a value outside the stack", point(1, {9}, 6, 1, 0), false},
      {"the undo of the flip before", point(2, {3, 2}, 6, 2, 0), false},
      {"a flip its node does not take under the limit", point(3, {3, 1, 2}, 5, 3, 1), false},
      {"a limit above the flip count", point(1, {3}, 7, 1, 0), false},
      {"no flip", point(0, {}, 6, 1, 0), false},
      {"a depth beyond the path", point(kMaxPath + 1, {}, 6, 200, 0), false},
      {"fewer nodes than the path", point(2, {3, 1}, 6, 1, 0), false},
      {"negative solutions", point(1, {3}, 6, 1, -1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ResumePointFits(Unit, c.p), c.fits) << c.why;

  uint64_t nodes = 0;
  std::vector<std::string> whole = Uninterrupted(line, kEngines[0], &nodes);
  for (const Engine& e : kEngines) {
    ChooseFastPath(e.path);
    SetResumePoint(point(1, {5}, 6, 1, 0));
    std::vector<std::string> lines;
    ASSERT_EQ(RunCaptured(line, e.search, &lines), 0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "record:Checkpoint does not fit T-5; computed from its start\n");
    lines.erase(lines.begin() + 1);
    EXPECT_EQ(lines, whole) << e.name;
    // Used up: the next run starts from the root without a word.
    ASSERT_EQ(RunCaptured(line, e.search, &lines), 0);
    EXPECT_EQ(lines, whole) << e.name;
  }
}

// A request costs nothing until an open node comes; with no hook installed
// it is dropped there, and the lines stay those of a run without it.
TEST_F(CheckpointTest, RequestsWithoutAHookChangeNothing) {
  const std::string line = BenchSuite()[5].line;
  for (const Engine& e : kEngines) {
    uint64_t nodes = 0;
    std::vector<std::string> whole = Uninterrupted(line, e, &nodes);
    SetNodeTrigger(1, kTriggerCheckpoint);
    std::vector<std::string> lines;
    ASSERT_EQ(RunCaptured(line.c_str(), e.search, &lines), 0);
    SetNodeTrigger(0, 0);
    EXPECT_EQ(lines, whole) << e.name;
    EXPECT_EQ(Counters.NodeCount, nodes);
    EXPECT_EQ(CheckpointWanted.load(), 0u) << e.name;
  }
}

}  // namespace
