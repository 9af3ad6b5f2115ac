// The searches against an independent oracle and against each other: the
// linked reference search, the plain array search and the fast search (on
// every instruction set path), each on one thread and on several, must give
// the same lines and node counts.
// Runs under ThreadSanitizer.
#include "search/search.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engines.h"
#include "platform/clock.h"
#include "search/benchsuite.h"
#include "search/reports.h"
#include "search/support/capture.h"
#include "search/support/oracle.h"
#include "search/support/searchfixture.h"
#include "search/support/threads.h"
#include "search/workunit.h"

namespace {

constexpr bool kSanitized = kSanitizedBuild;

class SearchTest : public SearchFixture {};

struct Outcome {
  int code;
  std::vector<std::string> lines;
  uint64_t nodes;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "code " << o.code << ", " << o.nodes << " nodes";
  for (const std::string& l : o.lines) *out << "\n  " << l;
}

Outcome RunUnit(const std::string& line, const Engine& e, int threads = 1) {
  ChooseFastPath(e.path);
  Outcome o;
  o.code = RunCaptured(line.c_str(), OnThreads(e.search, threads), &o.lines);
  o.nodes = Counters.NodeCount;
  ChooseFastPath(FastPath::kBest);
  return o;
}

// The 40320 stacks are split into shards that run as separate tests, so that
// the sanitizer builds, too, finish them within seconds.
constexpr int kShards = 8;

class OracleTest : public SearchTest, public ::testing::WithParamInterface<int> {};

TEST_P(OracleTest, ShortestSolutionsOfEveryStackOfEight) {
  const std::vector<uint8_t>& dist = DistancesOfEight();
  std::vector<int> p = {1, 2, 3, 4, 5, 6, 7, 8};
  int count = 0;
  do {
    if (count++ % kShards != GetParam()) continue;
    uint32_t key = StackKey(p.data());
    std::string line = WorkLine(count, 20, p);
    Outcome reference = RunUnit(line, kEngines[0]);
    ASSERT_EQ(LastSolutionLength(reference.lines), dist[key]) << line;
    // Every fast path: each walks the tight subtrees of these small stacks
    // in its own representation (the plain and address sanitizer builds).
    for (const Engine* e = kEngines + 2; e != std::end(kEngines) && !kThreadSanitizer; ++e)
      ASSERT_EQ(RunUnit(line, *e), reference) << e->name << " " << line;
    // On several threads, each path on its share of the stacks (and fewer
    // under the sanitizers).
    if (count % (kSanitized ? 64 : 4) != 0) continue;
    const Engine& e = kEngines[2 + (count / (kSanitized ? 64 : 4)) % (std::size(kEngines) - 2)];
    for (int threads : kThreadCounts)
      ASSERT_EQ(RunUnit(line, e, threads), reference) << e.name << " " << ThreadsName(threads) << " " << line;
  } while (std::next_permutation(p.begin(), p.end()));
  EXPECT_EQ(count, 40320);
}

INSTANTIATE_TEST_SUITE_P(Shards, OracleTest, ::testing::Range(0, kShards));

using Random = SplitMix64;

TEST_F(SearchTest, RandomUnitsOfEverySizeBelowAtAndAboveTheOptimum) {
  Random rng{7};
  for (int n = 1; n <= 100; ++n) {
    // A stack scrambled by a few random flips: the reverse sequence bounds
    // its optimum, which keeps every search small.
    std::vector<int> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = i + 1;
    int scramble = std::min(n, 4 + n / 8);
    for (int f = 0; f < scramble && n >= 2; ++f) {
      int k = 2 + rng.Below(n - 1);
      std::reverse(p.begin(), p.begin() + k);
    }
    Outcome first = RunUnit(WorkLine(n, scramble + 1, p), kEngines[2]);
    int optimum = LastSolutionLength(first.lines);
    ASSERT_GE(optimum, 0) << n;
    for (int flips : {optimum - 1, optimum, optimum + 1, optimum + 2, optimum + 3}) {
      std::string line = WorkLine(n, flips, p);
      Outcome reference = RunUnit(line, kEngines[0]);
      int expected = flips > optimum ? optimum : -1;
      if (optimum > 0 || flips > optimum) {
        EXPECT_EQ(LastSolutionLength(reference.lines), expected) << line;
      }
      for (const Engine& e : kEngines) {
        if (e.search == StartSearch) continue;
        ASSERT_EQ(RunUnit(line, e), reference) << e.name << " " << line;
      }
      for (int threads : kThreadCounts) {
        const Engine& e = kEngines[2 + static_cast<size_t>(n) % (std::size(kEngines) - 2)];
        ASSERT_EQ(RunUnit(line, e, threads), reference)
            << e.name << " " << ThreadsName(threads) << " " << line;
      }
    }
  }
}

// Stacks whose flips reach the floor or the last positions a vector walk
// holds (63 values and its floor at position 63; 64 values fall back), in
// sizes around those edges: the top n wants the floor, 1 has no lower
// neighbour, and the bottom block must move as a whole.
TEST_F(SearchTest, FlipsOntoTheFloorAndAtTheEdgesOfTheVectorWalk) {
  for (int n : {2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 62, 63, 64, 65}) {
    std::vector<std::vector<int>> stacks;
    std::vector<int> rotated(static_cast<size_t>(n));  // n, 1, 2, ..., n - 1
    for (int i = 0; i < n; ++i) rotated[static_cast<size_t>(i)] = i == 0 ? n : i;
    stacks.push_back(rotated);
    std::vector<int> low_first(static_cast<size_t>(n));  // 1, n, n - 1, ..., 2
    for (int i = 0; i < n; ++i) low_first[static_cast<size_t>(i)] = i == 0 ? 1 : n + 1 - i;
    stacks.push_back(low_first);
    std::vector<int> halves(static_cast<size_t>(n));  // the lower half on top
    for (int i = 0; i < n; ++i) halves[static_cast<size_t>(i)] = (i + n / 2) % n + 1;
    stacks.push_back(halves);
    for (const std::vector<int>& p : stacks) {
      for (int flips : {2, 3, 4, 5, 6}) {
        std::string line = WorkLine(n, flips, p);
        Outcome reference = RunUnit(line, kEngines[0]);
        for (const Engine* e = kEngines + 2; e != std::end(kEngines); ++e)
          ASSERT_EQ(RunUnit(line, *e), reference) << e->name << " " << line;
      }
    }
  }
}

uint64_t Fnv1a(const std::vector<std::string>& lines) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const std::string& l : lines) {
    for (unsigned char ch : l) h = (h ^ ch) * 0x100000001B3ull;
    h = (h ^ 0xFFu) * 0x100000001B3ull;
  }
  return h;
}

using EngineOnThreads = std::tuple<Engine, int>;

class BenchSuiteTest : public SearchTest, public ::testing::WithParamInterface<EngineOnThreads> {};

TEST_P(BenchSuiteTest, SameLinesAndNodeTotalAsTheReference) {
  const auto& [e, threads] = GetParam();
  if (kSanitized && e.path == FastPath::kBest && e.search != StartFastSearch)
    GTEST_SKIP() << "the slow searches run the whole suite in the plain build only";
  if (SkippedWhenSanitized(threads)) GTEST_SKIP() << "this count runs in the plain build only";
  ChooseFastPath(e.path);
  std::vector<std::string> lines;
  BenchTotals totals = RunBenchSuite(OnThreads(e.search, threads), e.name, nullptr, &lines);
  // The signature of the search order: it changes only when the order does.
  EXPECT_EQ(totals.nodes, kBenchSignature);
  // Every line of the reference search on the suite, as one digest.
  EXPECT_EQ(Fnv1a(lines), 5930505621119742922ull);
  EXPECT_EQ(lines.size(), 243u);
}

std::string EngineName(const ::testing::TestParamInfo<EngineOnThreads>& info) {
  std::string name = std::get<0>(info.param).name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "_on_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Searches, BenchSuiteTest,
                         ::testing::Combine(::testing::ValuesIn(kEngines),
                                            ::testing::ValuesIn(kThreadCounts)),
                         EngineName);

// The default path is the fastest of those timed, each timed path is one the
// processor has, and a path held to is run as it is or by the best one
// below it; which one runs changes no line (BenchSuiteTest runs each).
TEST_F(SearchTest, TheDefaultPathIsTheFastestOfThoseMeasured) {
  const FastPath chosen = MeasuredFastPath();
  EXPECT_NE(chosen, FastPath::kBest);
  const std::vector<FastPathTime> times = FastPathTimes();
  if (times.size() > 1) {
    bool timed = false;
    for (const FastPathTime& t : times) {
      EXPECT_GT(t.ms, 0.0) << FastPathName(t.path);
      if (t.path == chosen) timed = true;
    }
    ASSERT_TRUE(timed) << FastPathName(chosen);
    double fastest = times[0].ms;
    for (const FastPathTime& t : times) fastest = std::min(fastest, t.ms);
    for (const FastPathTime& t : times) {
      if (t.path == chosen) {
        EXPECT_EQ(t.ms, fastest);
      }
    }
  }
  ChooseFastPath(FastPath::kBest);
  EXPECT_EQ(EffectiveFastPath(), chosen);
  for (const FastPathTime& t : times) {
    ChooseFastPath(t.path);
    EXPECT_EQ(EffectiveFastPath(), t.path) << FastPathName(t.path);
  }
  ChooseFastPath(FastPath::kScalar);
  EXPECT_EQ(EffectiveFastPath(), FastPath::kScalar);
  ChooseFastPath(FastPath::kBest);
}

// A sink that asks for the next progress report `g_every` nodes after each
// one, as a ticker would.
uint64_t g_every;
std::vector<std::string> g_lines;
void Keep(const char* t) { g_lines.push_back(t); }
void KeepAndRearm(const char* t) {
  g_lines.push_back(std::string("progress ") + t);
  // The line begins with the node count: "(N nodes, ...".
  SetNodeTrigger(std::stoull(t + 1) + g_every, kSearchProgress);
}
void Ignore(const char*) {}
void NoOverwrite() {}
const ReportSink kRearmSink = {KeepAndRearm, Keep, Keep, Ignore, NoOverwrite};

Outcome RunWithRequests(const std::string& line, const Engine& e, uint64_t first, uint32_t bits,
                        int threads = 1) {
  static FakeClock still;
  InstallFakeClock(&still);
  ChooseFastPath(e.path);
  g_lines.clear();
  SetReportSink(&kRearmSink);
  SetNodeTrigger(first, bits);
  Outcome o;
  o.code = RunWorkUnitWith(line.c_str(), OnThreads(e.search, threads));
  o.nodes = Counters.NodeCount;
  o.lines = g_lines;
  o.lines.push_back("control " + std::to_string(SearchControl.load()));
  SetNodeTrigger(0, 0);
  SetReportSink(nullptr);
  ChooseFastPath(FastPath::kBest);
  InstallFakeClock(nullptr);
  return o;
}

class RequestTest : public SearchTest, public ::testing::WithParamInterface<EngineOnThreads> {};

TEST_P(RequestTest, ProgressAndStopAtChosenNodesAsTheReference) {
  const auto& [e, threads] = GetParam();
  if (SkippedWhenSanitized(threads)) GTEST_SKIP() << "this count runs in the plain build only";
  std::vector<BenchUnit> suite = BenchSuite();
  // Small units and a bigger one, with requests early, in the middle and late.
  const std::vector<std::string> units = {suite[0].line, suite[3].line, suite[4].line, suite[8].line};
  for (const std::string& line : units) {
    Outcome whole = RunUnit(line, kEngines[0]);
    ASSERT_GT(whole.nodes, 0u);
    for (uint64_t at : {uint64_t{1}, uint64_t{2}, whole.nodes / 3 + 1, whole.nodes - 1, whole.nodes}) {
      if (at == 0) continue;
      g_every = std::max<uint64_t>(1, whole.nodes / 7);
      Outcome progress = RunWithRequests(line, kEngines[0], at, kSearchProgress);
      Outcome stop = RunWithRequests(line, kEngines[0], at, kSearchStop);
      // A stop leaves no summary; the count stands where it was stopped,
      // unless the search had already ended.
      EXPECT_EQ(stop.nodes, at < whole.nodes ? at : whole.nodes) << line;
      EXPECT_EQ(RunWithRequests(line, e, at, kSearchProgress, threads), progress) << at << " " << line;
      EXPECT_EQ(RunWithRequests(line, e, at, kSearchStop, threads), stop) << at << " " << line;
      // Stopped, then run again from the start: the table is rebuilt.
      EXPECT_EQ(RunUnit(line, e, threads), whole);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, RequestTest,
                         ::testing::Combine(::testing::ValuesIn(kEngines + 1, std::end(kEngines)),
                                            ::testing::ValuesIn(kThreadCounts)),
                         EngineName);

// The worker runs the search on a thread with a 64 KiB stack. A random stack
// of 100 values with the highest flip count takes the search about 125
// levels deep within its first 20000 nodes; every search must fit.
struct DeepRun {
  const Engine* engine;
  uint64_t nodes;
};

void* RunDeep(void* arg) {
  DeepRun* run = static_cast<DeepRun*>(arg);
  Random rng{11};
  SetNodeTrigger(20000, kSearchStop);
  run->nodes = RunUnit(WorkLine(1, 151, RandomStack(100, &rng)), *run->engine).nodes;
  return nullptr;
}

TEST_F(SearchTest, DeepSearchFitsTheWorkersStack) {
  if (kSanitized) GTEST_SKIP() << "sanitizers enlarge every frame";
  for (const Engine& e : kEngines) {
    DeepRun run{&e, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 65536), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, RunDeep, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.nodes, 20000u) << e.name;
  }
}

TEST(BreakpointCountTest, CountsThePairsAndTheFloor) {
  struct Case {
    std::vector<int32_t> values;
    int breakpoints;
  };
  const Case cases[] = {
      {{}, 0}, {{1}, 0}, {{1, 2, 3}, 0}, {{3, 2, 1}, 1}, {{2, 1, 4, 3, 5}, 2}, {{4, 1, 3, 2}, 3}, {{2, 1}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BreakpointCount(c.values.data(), static_cast<int>(c.values.size())), c.breakpoints);
}

}  // namespace
