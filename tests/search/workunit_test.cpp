// The WORK line parser, RunWorkUnit and the five report lines.
// Runs under ThreadSanitizer.
#include "search/workunit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/support/capture.h"
#include "search/support/threads.h"

namespace {

class WorkUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWorkUnit();
    ResetSearch();
    InstallFakeClock(&clock_);
    StartCapture();
  }
  void TearDown() override {
    StopCapture();
    InstallFakeClock(nullptr);
    ResetWorkUnit();
    ResetSearch();
  }
  FakeClock clock_;
};

struct ParseCase {
  std::string line;
  int code;
};

TEST_F(WorkUnitTest, ParseResultCodes) {
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "," + std::to_string(i);
  const ParseCase cases[] = {
      {"work=1,a,3,1", 1},
      {"WORK", 1},
      {"", 1},
      {"WORK=,a,3,1", 0},
      {"WORK=1 ,a,3,1", 2},
      {"WORK=1", 2},
      {"WORK=1,,3,2,1", 0},
      {"WORK=1,abc", 3},
      {"WORK=1," + std::string(99, 'n') + ",3,1", 0},
      {"WORK=1," + std::string(100, 'n') + ",3,1", 3},
      {"WORK=1," + std::string(5000, 'n'), 3},
      {"WORK=1,a,3,1 ", 5},
      {"WORK=1,a,3 ,1", 5},
      {"WORK=1,a,3x", 5},
      {"WORK=1,a,3,-1", 5},
      {"WORK=1,a,200" + hundred, 7},
      {"WORK=1,a,151" + hundred, 0},
      {"WORK=1,a,152,1", 7},
      {"WORK=1,a,3" + hundred, 0},
      {"WORK=1,a,3" + hundred + ",7", 6},
      {"WORK=1,a,3" + hundred + "x", 6},
      {"WORK=1,a,3,1,,2", 4},  // the empty value reads as 0
      {"WORK=1,a,3,1,", 4},
      {"WORK=1,a,3,2,2", 4},
      {"WORK=1,a,3,1,3", 4},
      {"WORK=1,a,3,4294967297", 0},  // wraps to 1
      {"WORK=1,a,3,1,4294967295", 4},
      // A flip count that wraps negative needs no rejection: nothing is searched.
      {"WORK=1,a,4294967295,2,1", 0},
  };
  for (const ParseCase& c : cases) {
    WorkUnit u{};
    EXPECT_EQ(ParseWorkLine(c.line.c_str(), &u), c.code) << c.line.substr(0, 60);
  }
}

TEST_F(WorkUnitTest, ParseFillsTheUnit) {
  WorkUnit u{};
  ASSERT_EQ(ParseWorkLine("WORK=4294967296123,T-5,6,2,1,4,3,5", &u), 0);
  EXPECT_EQ(u.WorkNumber, 123);
  EXPECT_STREQ(u.ProblemName, "T-5");
  EXPECT_EQ(u.FlipCount, 6);
  ASSERT_EQ(u.Size, 5);
  EXPECT_EQ(std::vector<int32_t>(u.Permutation, u.Permutation + 5), (std::vector<int32_t>{2, 1, 4, 3, 5}));
  ASSERT_EQ(ParseWorkLine("WORK=,,4294967295", &u), 0);
  EXPECT_EQ(u.WorkNumber, 0);
  EXPECT_STREQ(u.ProblemName, "");
  EXPECT_EQ(u.FlipCount, -1);
  EXPECT_EQ(u.Size, 0);
}

TEST_F(WorkUnitTest, MalformedLineRunsNothing) {
  EXPECT_EQ(RunWorkUnit("WORK=1,a,3,2,2"), 4);
  EXPECT_EQ(RunWorkUnit("WORK=1,abc"), 3);
  EXPECT_TRUE(CapturedLines().empty());
}

class WorkedExampleTest : public WorkUnitTest, public ::testing::WithParamInterface<int> {};

TEST_P(WorkedExampleTest, LinesOnAnyNumberOfThreads) {
  clock_.tick = 1000;
  SearchControl.store(kSearchStop | kSearchProgress);  // cleared by the run
  auto searcher = std::make_unique<Searcher>();
  ASSERT_EQ(RunWorkUnitOn(*searcher, "WORK=1234,T-5,6,2,1,4,3,5", OnThreads(StartSearch, GetParam())), 0);
  std::vector<std::string> expected = WorkedExampleLines(false, "0");
  expected.insert(expected.begin(), "title:T-5");
  EXPECT_EQ(CapturedLines(), expected);
  EXPECT_EQ(Counters.NodeCount, 9u);
  EXPECT_EQ(searcher->NodeCount, 9u);
  EXPECT_EQ(searcher->FlipLimit, 3);
  EXPECT_EQ(Counters.SolutionCount, 3);
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkedExampleTest, ::testing::ValuesIn(kThreadCounts));

struct RunCase {
  const char* line;
  uint64_t nodes;
  std::vector<std::string> records;  // after the problem line
};

TEST_F(WorkUnitTest, EdgeCasesOfTheSearch) {
  const RunCase cases[] = {
      {"WORK=5,abc,4",
       0,
       {"Solution to abc at 0 (0 nodes)\n", ">(0,abc)\n", "5: 1 solutions found in 0 nodes (0 ms)\n"}},
      {"WORK=6,s,0,1,2,3",
       0,
       {"Solution to s at 0 (0 nodes)\n", ">(0,s)\n", "6: 1 solutions found in 0 nodes (0 ms)\n"}},
      {"WORK=7,u,2,3,1,2", 1, {"7: 0 solutions found in 1 nodes (0 ms)\n"}},
      {"WORK=8,w,4,4,1,3,2",
       4,
       {"Solution to w at 3 (3 nodes)\n", ">(3,w) 4 2 3\n", "8: 1 solutions found in 4 nodes (0 ms)\n"}},
      {"WORK=9,p,2,2,1",
       1,
       {"Solution to p at 1 (1 nodes)\n", ">(1,p) 2\n", "9: 1 solutions found in 1 nodes (0 ms)\n"}},
      {"WORK=10,p,1,2,1", 1, {"10: 0 solutions found in 1 nodes (0 ms)\n"}},
      // Whole-stack flips: 3 2 1 needs one flip of length 3.
      {"WORK=11,r,9,3,2,1",
       1,
       {"Solution to r at 1 (1 nodes)\n", ">(1,r) 3\n", "11: 1 solutions found in 1 nodes (0 ms)\n"}},
  };
  for (int run = 0; run < 2 * static_cast<int>(std::size(kThreadCounts)); ++run) {
    SearchFunction search = run % 2 == 0 ? StartSearch : StartFastSearch;
    int threads = kThreadCounts[static_cast<size_t>(run / 2)];
    for (const RunCase& c : cases) {
      StartCapture();
      ASSERT_EQ(RunWorkUnitWith(c.line, OnThreads(search, threads)), 0) << c.line;
      std::vector<std::string> records = CapturedTo("record");
      ASSERT_FALSE(records.empty());
      records.erase(records.begin());
      EXPECT_EQ(records, c.records) << c.line;
      EXPECT_EQ(Counters.NodeCount, c.nodes) << c.line;
    }
  }
}

FakeClock* g_clock;

void SearchLater(Searcher& s) {
  g_clock->tick = g_clock->tick + 1500;
  StartSearch(s);
}

TEST_F(WorkUnitTest, ProgressAtTheFourthNode) {
  g_clock = &clock_;
  clock_.tick = 0xFFFFFE00u;  // the seconds are an unsigned difference across the wrap
  SetNodeTrigger(3, kSearchProgress);
  ASSERT_EQ(RunWorkUnitWith("WORK=1234,T-5,6,2,1,4,3,5", SearchLater), 0);
  std::vector<std::string> printed = CapturedTo("print");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "(3 nodes, 1.500000 s) 3 1 2\n");
  const std::vector<std::string>& all = CapturedLines();
  auto at = std::find(all.begin(), all.end(), "print:" + printed[0]);
  ASSERT_NE(at + 1, all.end());
  EXPECT_EQ(*(at + 1), "overwrite");
  EXPECT_EQ(SearchControl.load(), 0u);
  // The report changes nothing else.
  EXPECT_EQ(CapturedTo("outbox").back(), "1234: 3 solutions found in 9 nodes (1500 ms)\n");
}

TEST_F(WorkUnitTest, ProgressKeepsAStopStoredAtTheSameTime) {
  SetNodeTrigger(3, kSearchProgress | kSearchStop);
  ASSERT_EQ(RunWorkUnitWith("WORK=1234,T-5,6,2,1,4,3,5", StartSearch), 0);
  EXPECT_TRUE(CapturedTo("print").empty());
  EXPECT_EQ(SearchControl.load(), kSearchStop | kSearchProgress);
}

TEST_F(WorkUnitTest, StopAtANodeThatWouldBeASolution) {
  // Node 9 is counted; its child sorts the stack, but the stop comes first.
  for (SearchFunction search : {StartSearch, StartFastSearch}) {
    StartCapture();
    SetNodeTrigger(9, kSearchStop);
    ASSERT_EQ(RunWorkUnitWith("WORK=1234,T-5,6,2,1,4,3,5", search), 0);
    const std::vector<std::string> expected = {">(5,T-5) 4 3 4 3 4\n", ">(4,T-5) 4 2 4 2\n"};
    EXPECT_EQ(CapturedTo("outbox"), expected);
    EXPECT_EQ(CapturedTo("record").size(), 5u);  // problem and two pairs, no summary
    EXPECT_EQ(Counters.NodeCount, 9u);
    EXPECT_EQ(Counters.SolutionCount, 2);
  }
}

TEST_F(WorkUnitTest, StopBeforeTheRootIsCounted) {
  SetNodeTrigger(1, kSearchStop);
  ASSERT_EQ(RunWorkUnitWith("WORK=3,x,9,3,1,2", StartSearch), 0);
  EXPECT_TRUE(CapturedTo("outbox").empty());
  EXPECT_EQ(Counters.NodeCount, 1u);
}

TEST_F(WorkUnitTest, LongestResultLineIsWhole) {
  // 150 flips of length 100: replaying them on a stack that 150 such flips
  // sort (an even count returns the stack to itself) yields the longest line.
  std::string line = "WORK=1," + std::string(99, 'N') + ",151";
  for (int i = 1; i <= 100; ++i) line += "," + std::to_string(i);
  ASSERT_EQ(ParseWorkLine(line.c_str(), &Unit), 0);
  auto searcher = std::make_unique<Searcher>();
  for (int i = 0; i < kMaxPath; ++i) searcher->FlipPath[i] = i % 2 == 0 ? 100 : 1;
  ReportSolution(*searcher, kMaxPath);
  std::vector<std::string> outbox = CapturedTo("outbox");
  ASSERT_EQ(outbox.size(), 1u);
  std::string expected = ">(150," + std::string(99, 'N') + ")";
  for (int i = 0; i < kMaxPath; ++i) expected += " 100";
  EXPECT_EQ(outbox[0], expected + "\n");
  EXPECT_EQ(Counters.SolutionCount, 1);
}

TEST_F(WorkUnitTest, FailedReplayStopsTheUnitAndSendsNothing) {
  ASSERT_EQ(ParseWorkLine("WORK=1,q,9,2,1,3", &Unit), 0);
  struct Bad {
    std::vector<int32_t> path;
  };
  const Bad bads[] = {{{3}}, {{2}}, {{7}}, {{2, 1}}};  // unsorted end, top value, absent value
  auto searcher = std::make_unique<Searcher>();
  for (const Bad& b : bads) {
    StartCapture();
    SearchControl.store(0);
    for (size_t i = 0; i < b.path.size(); ++i) searcher->FlipPath[i] = b.path[i];
    ReportSolution(*searcher, static_cast<int>(b.path.size()));
    EXPECT_TRUE(CapturedTo("outbox").empty());
    std::vector<std::string> records = CapturedTo("record");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1],
              "Internal error: solution of " + std::to_string(b.path.size()) + " flips does not sort q\n");
    EXPECT_EQ(SearchControl.load(), kSearchStop);
    EXPECT_EQ(Counters.SolutionCount, 0);
  }
}

}  // namespace
