// Runs under ThreadSanitizer.
#include "compute/worker.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compute/placement.h"
#include "compute/support/computefolder.h"
#include "files/queue.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "search/workunit.h"
#include "support/text.h"
#include "view/quitting.h"
#include "view/title.h"

namespace {

// Units that end quickly. The first has three solutions in 9 nodes; the second carries no stack
// values and ends with one solution in 0 nodes.
const std::string kUnitA = "WORK=1234,T-5,6,2,1,4,3,5";
const std::string kUnitB = "WORK=5,abc,4";
const std::string kUnitC = "WORK=77,T-3,4,3,1,2";
// The run-command texts in the order a halted run shows them: running, stopping, idle. A run that
// ends by itself skips the middle one.
const std::string kRunning = "Stop\tESC";
const std::string kStopping = "Stopping\tESC";
const std::string kIdle = "C&ontinue\tCtrl+O";

// A unit that outlasts the tests, so a halt always finds it unfinished. Its summary would start
// with "9: ", and the tests look for that text to be absent from the outbox.
std::string Heavy() { return HeavyUnit(9, "H100", 100, 1); }

std::vector<std::string> ProblemLines() {
  std::vector<std::string> out;
  for (const std::string& line : LoggedLines()) {
    if (line.rfind("Problem (", 0) == 0) out.push_back(line);
  }
  return out;
}

// Holds the worker when a unit sets the given title, before the unit's reset
// of SearchControl, until released.
struct UnitGate {
  // The worker's thread sets holding and the test's thread sets release, so both are atomic.
  std::atomic<int> holding{0};
  std::atomic<int> release{0};

  void HoldAtTitle(const std::string& held) {
    // The hook captures this, so the gate must live until the run is over. Release is not taken
    // back: a gate holds once, and the same title passes freely afterwards. The recorder calls
    // hooks without its lock, so the test can read the record while the worker is held.
    SetTitleHook([this, held](const std::string& title) {
      if (title != held) return;
      holding = 1;
      while (release.load() == 0) SleepMs(1);
    });
  }
  bool WaitHeld() {
    return WaitFor([this] { return holding.load() == 1; });
  }
  void Release() { release = 1; }
};

using WorkerTest = ComputeTest;

// Waits until a ticker has woken twice more, so that at least one whole
// wake-up looked at the clock as it is now.
bool WaitTickerWakes() {
  const uint32_t from = TickerWakes();
  return WaitFor([from] { return TickerWakes() - from >= 2; });
}

TEST_F(WorkerTest, ThreeUnitsRunInOrderAndEachIsRemovedAfterItsRun) {
  QueueQuietly({kUnitA, kUnitB, kUnitC});
  // The head of the queue as each unit starts: the ones before it are gone.
  std::mutex lock;
  // Filled on the worker's thread and read by the test after WaitIdle().
  std::vector<std::string> heads;
  SetLineHook([&](const std::string& line) {
    if (line.rfind("Problem (", 0) != 0) return;
    std::lock_guard<std::mutex> hold(lock);
    heads.push_back(QueueLine(0).value_or(""));
  });
  StartComputation();
  ASSERT_TRUE(WaitIdle());

  EXPECT_EQ(ProblemLines(),
            (std::vector<std::string>{"Problem (T-5,6)", "Problem (abc,4)", "Problem (T-3,4)"}));
  EXPECT_EQ(heads, (std::vector<std::string>{kUnitA, kUnitB, kUnitC}));
  EXPECT_EQ(QueueCount(), 0);
  std::vector<std::string> lines = LoggedLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "There are no more work to do.");
  EXPECT_EQ(lines.back(), "Computation finished.");

  std::string results = ReadFile("SOLUTION.TXT");
  EXPECT_TRUE(Contains(results, "Problem (T-5,6)\r\n"));
  EXPECT_TRUE(Contains(results, "1234: 3 solutions found in 9 nodes ("));
  EXPECT_TRUE(Contains(results, "5: 1 solutions found in 0 nodes ("));
  // The leading line break pins the number to the start of a line, so that 77 as the tail of
  // another number does not count.
  EXPECT_TRUE(Contains(results, "\r\n77: "));
  std::string outbox = ReadFile("LOG.TXT");
  EXPECT_TRUE(Contains(outbox, ">(3,T-5) 3 4 3\r\n"));
  EXPECT_TRUE(Contains(outbox, "1234: 3 solutions found in 9 nodes ("));
  EXPECT_TRUE(Contains(outbox, "\r\n5: 1 solutions found in 0 nodes ("));
  EXPECT_TRUE(Contains(outbox, "\r\n77: "));

  // No stopping text appears, because the run came to its end without a halt.
  EXPECT_EQ(RunTexts(), (std::vector<std::string>{kRunning, kIdle}));
  ASSERT_FALSE(Titles().empty());
  EXPECT_EQ(Titles().back(), "Revstack 1.0 - IDLE");
}

TEST_F(WorkerTest, ARefusedHeadLineMovesToTheResultsLogAndTheUnitsBehindItRun) {
  struct Case {
    std::string line;
    std::string fatal;
  };
  // Each line departs from a good one in a single way: the keyword in lower case, a blank before
  // the first comma, the value 1 given twice.
  const Case cases[] = {
      {"work=1,a,3,1", "Fatal error 1"},
      {"WORK=1 ,a,3,1", "Fatal error 2"},
      {"WORK=3,a,3,1,1", "Fatal error 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Computing, the record and the queue start afresh for each case. SOLUTION.TXT is left as it
    // is, so the checks on it look for the case's own error and line.
    ResetComputation();
    ClearUiRecord();
    while (QueueCount() > 0) QueueRemove(0);
    QueueQuietly({c.line, kUnitA, kUnitC});
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    std::vector<std::string> lines = LoggedLines();
    ASSERT_FALSE(lines.empty());
    // The refusal is the first line logged, before either of the good units starts.
    EXPECT_EQ(lines[0], c.fatal);
    EXPECT_EQ(ProblemLines(), (std::vector<std::string>{"Problem (T-5,6)", "Problem (T-3,4)"}));
    EXPECT_EQ(lines.back(), "Computation finished.");
    EXPECT_EQ(QueueCount(), 0);
    std::string results = ReadFile("SOLUTION.TXT");
    EXPECT_TRUE(Contains(results, c.fatal + "\r\n"));
    EXPECT_TRUE(Contains(results, "Refused work line: " + c.line + "\r\n"));
  }
}

TEST_F(WorkerTest, ARefusedLineThatTheResultsLogCannotTakeStaysQueued) {
  // A folder where SOLUTION.TXT cannot be opened: the line would be lost.
  ASSERT_EQ(mkdir("SOLUTION.TXT", 0700), 0);
  QueueQuietly({"work=1,a,3,1", kUnitA});
  StartComputation();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CountLogged("Fatal error 1"), 1);
  // The good unit behind the refused line does not run either: the run ends with the head still in
  // place, and the queue keeps both lines in their order.
  EXPECT_EQ(CountLogged("Problem ("), 0);
  EXPECT_EQ(QueuedLines(), (std::vector<std::string>{"work=1,a,3,1", kUnitA}));
}

TEST_F(WorkerTest, StopDuringAUnitKeepsItAndContinueRunsItAgain) {
  const std::string heavy = Heavy();
  QueueQuietly({heavy, kUnitA});
  StartComputation();
  ASSERT_TRUE(WaitFor([] { return CountLogged("Problem (H100,110)") == 1; }));

  StartComputation();  // Continue while running
  HaltComputation();
  // HaltComputation() called from this thread returns with the worker already ended, so no wait is
  // needed here.
  EXPECT_EQ(WorkerRunning.load(), 0);
  HaltComputation();  // a second Stop finds nothing running
  // The ticker has up to 100 ms left: Continue meanwhile does nothing.
  ASSERT_EQ(TickerRunning.load(), 1);
  StartComputation();
  ASSERT_TRUE(WaitIdle());

  // One Problem line for three calls of StartComputation() shows that the start while running and
  // the one during the wind-down were both ignored.
  EXPECT_EQ(CountLogged("Problem (H100,110)"), 1);
  EXPECT_EQ(CountLogged("Execution halted."), 1);
  EXPECT_EQ(CountLogged("Choose Test/Continue to restart."), 1);
  EXPECT_EQ(CountLogged("Computation finished."), 0);
  EXPECT_EQ(QueuedLines(), (std::vector<std::string>{heavy, kUnitA}));
  EXPECT_FALSE(Contains(ReadFile("LOG.TXT"), "9: "));
  EXPECT_EQ(RunTexts(), (std::vector<std::string>{kRunning, kStopping, kIdle}));
  EXPECT_EQ(Titles().back(), "Revstack 1.0 - IDLE");

  // Stop while idle changes nothing.
  size_t logged = LogEvents().size();
  HaltComputation();
  EXPECT_EQ(LogEvents().size(), logged);
  EXPECT_EQ(RunTexts().size(), 3u);

  StartComputation();
  // The record was not cleared, so the count goes on from the first run: 2 means the unit was
  // started again.
  ASSERT_TRUE(WaitFor([] { return CountLogged("Problem (H100,110)") == 2; }));
  HaltComputation();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CountLogged("Execution halted."), 2);
  EXPECT_EQ(QueuedLines(), (std::vector<std::string>{heavy, kUnitA}));
}

TEST_F(WorkerTest, StopAskedBetweenTwoUnitsIsNotWipedByTheNextUnit) {
  const std::string heavy = Heavy();
  QueueQuietly({kUnitA, heavy});
  // The title is set before the unit's reset of SearchControl: a stop asked
  // there would be lost if only the stop bit carried it.
  std::atomic<int> halted{0};
  SetTitleHook([&](const std::string& title) {
    // The exchange lets the halt happen once, even if the title is set again. It is made on the
    // worker's own thread, so a halt that waited here for the worker to end would never return.
    if (title == "Revstack 1.0 - H100" && halted.exchange(1) == 0) HaltComputation();
  });
  StartComputation();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(halted.load(), 1);
  // The first unit was finished and removed; the second was stopped before it was computed and
  // stays.
  EXPECT_EQ(QueuedLines(), (std::vector<std::string>{heavy}));
  EXPECT_EQ(CountLogged("Execution halted."), 1);
  EXPECT_FALSE(Contains(ReadFile("LOG.TXT"), "9: "));
  EXPECT_EQ(RunTexts(), (std::vector<std::string>{kRunning, kStopping, kIdle}));
}

std::atomic<int> g_launches{0};

TEST_F(WorkerTest, StartsAtTheSameMomentMakeOnePairOfThreads) {
  QueueQuietly({Heavy()});
  g_launches = 0;
  SetStartSeam([] { ++g_launches; });
  std::latch ready(8);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      ready.arrive_and_wait();
      StartComputation();
    });
  }
  for (std::thread& t : callers) t.join();
  SetStartSeam(nullptr);
  EXPECT_EQ(g_launches.load(), 1);
  ASSERT_TRUE(WaitFor([] { return CountLogged("Problem (H100,110)") >= 1; }));
  HaltComputation();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CountLogged("Problem (H100,110)"), 1);
  EXPECT_EQ(CountLogged("Execution halted."), 1);
}

TEST_F(WorkerTest, ProgressAfterAStallCatchesUpOneSecondPerWake) {
  FakeClock clock;
  clock.tick = 1000;
  InstallFakeClock(&clock);
  SetSettingInt("DisplayFrequency", 1);
  QueueQuietly({Heavy()});
  StartComputation();
  ASSERT_TRUE(WaitFor([] { return CountLogged("Problem (H100,110)") == 1; }));
  ASSERT_TRUE(WaitTickerWakes());
  EXPECT_EQ(CountLogged("("), 0);  // the clock stands still: nothing is due
  EXPECT_EQ(SearchControl.load() & kSearchProgress, 0);

  clock.tick += 5000;
  ASSERT_TRUE(WaitFor([] { return CountLogged("(") == 5; })) << CountLogged("(");
  ASSERT_TRUE(WaitTickerWakes());
  EXPECT_EQ(CountLogged("("), 5);
  EXPECT_EQ(SearchControl.load() & kSearchProgress, 0);
  // Each progress line replaces the one before it in the log view.
  std::vector<LogEvent> events = LogEvents();
  int scrolls = 0;
  int refreshes = 0;
  for (const LogEvent& e : events) {
    if (e.line.rfind("(", 0) != 0) continue;
    EXPECT_TRUE(Contains(e.line, " nodes, 5.000000 s)")) << e.line;
    (e.kind == "scroll" ? scrolls : refreshes)++;
  }
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(refreshes, 4);
  HaltComputation();
  ASSERT_TRUE(WaitIdle());
}

TEST_F(WorkerTest, ProgressCountRunsOnAcrossUnits) {
  FakeClock clock;
  clock.tick = 0;
  InstallFakeClock(&clock);
  SetSettingInt("DisplayFrequency", 3);
  QueueQuietly({kUnitA, Heavy()});
  UnitGate gate;
  gate.HoldAtTitle("Revstack 1.0 - T-5");
  StartComputation();
  ASSERT_TRUE(gate.WaitHeld());
  // Two seconds pass before the first unit starts.
  clock.tick += 1000;
  ASSERT_TRUE(WaitTickerWakes());
  clock.tick += 1000;
  ASSERT_TRUE(WaitTickerWakes());
  gate.Release();
  ASSERT_TRUE(WaitFor([] { return CountLogged("Problem (H100,110)") == 1; }));
  EXPECT_EQ(CountLogged("("), 0);
  // The third second falls into the second unit and makes the report due.
  clock.tick += 1000;
  EXPECT_TRUE(WaitFor([] { return CountLogged("(") == 1; }, 5000));
  HaltComputation();
  ASSERT_TRUE(WaitIdle());
}

TEST_F(WorkerTest, AUnitThatStartsClearsAReportDueBeforeIt) {
  FakeClock clock;
  clock.tick = 0;
  InstallFakeClock(&clock);
  SetSettingInt("DisplayFrequency", 1);
  QueueQuietly({kUnitA});
  UnitGate gate;
  gate.HoldAtTitle("Revstack 1.0 - T-5");
  StartComputation();
  ASSERT_TRUE(gate.WaitHeld());
  clock.tick += 1000;
  // The report must be due before the gate opens, or the test would not show that the unit's start
  // clears it.
  ASSERT_TRUE(WaitFor([] { return (SearchControl.load() & kSearchProgress) != 0; }));
  gate.Release();
  ASSERT_TRUE(WaitIdle());
  // The clock stays where it is after the release, so no new report falls due and a progress line
  // could come from the old one alone.
  EXPECT_EQ(CountLogged("("), 0);
  EXPECT_EQ(CountLogged("Computation finished."), 1);
}

// What one thread sees of its own placement, taken on that thread.
struct Placed {
  pid_t tid;
  int policy;
  int nice;
  cpu_set_t mask;
};

TEST_F(WorkerTest, BothThreadsArePlacedBeforeTheyRun) {
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  int last = -1;
  for (int cpu = 0; cpu < 32; ++cpu) {
    // The highest allowed processor among the first 32, which gives the second case a number other
    // than 1 on a machine with several.
    if (CPU_ISSET(cpu, &own)) last = cpu;
  }
  ASSERT_GE(last, 0);
  struct Case {
    int32_t priority;
    int32_t cpu;  // CpuNumber, counted from 1
    int policy;
    int nice;
  };
  // Between them the cases cover both scheduling policies, a first and a last processor, and the
  // numbers 0 and 33, which lie outside 1 to 32 and leave the threads on all the processors of the
  // process.
  const Case cases[] = {
      {1, 1, SCHED_IDLE, 19},
      {4, last + 1, SCHED_OTHER, 13},
      {7, 0, SCHED_OTHER, 5},
      {9, 33, SCHED_OTHER, 0},
  };
  TrayIcon = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Priority " << c.priority << ", CpuNumber " << c.cpu);
    // A thread cannot be bound to a processor that the process itself may not use, so such a case
    // is passed over.
    if (c.cpu >= 1 && c.cpu <= 32 && !CPU_ISSET(c.cpu - 1, &own)) continue;
    Priority = c.priority;
    CpuNumber = c.cpu;
    std::mutex lock;
    std::vector<Placed> seen;
    // The worker's first step and the ticker's last one update the tray, on
    // their own threads.
    SetTrayHook([&] {
      // On Linux the 0 means the calling thread, and getpriority() with a thread's id gives the
      // nice value of that thread alone.
      Placed p{CurrentThreadId(), sched_getscheduler(0), 0, {}};
      errno = 0;
      p.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(p.tid));
      sched_getaffinity(0, sizeof p.mask, &p.mask);
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(p);
    });
    // Nothing is queued, so the worker ends by itself and both threads pass their tray updates
    // quickly.
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    SetTrayHook(nullptr);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_NE(seen.front().tid, seen.back().tid);  // the worker first, the ticker last
    for (const Placed& p : seen) {
      EXPECT_EQ(p.policy, c.policy);
      EXPECT_EQ(p.nice, c.nice);
      if (c.cpu >= 1 && c.cpu <= 32) {
        EXPECT_EQ(CPU_COUNT(&p.mask), 1);
        EXPECT_TRUE(CPU_ISSET(c.cpu - 1, &p.mask));
      } else {
        EXPECT_TRUE(CPU_EQUAL(&p.mask, &own));
      }
    }
  }
}

// The threads of this process (the test's own included).
int ThreadsOfThisProcess() {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

TEST_F(WorkerTest, FailedThreadCreationIsReportedAndLeavesComputingIdle) {
  QueueQuietly({kUnitA});
  // A first thread makes the ones a runtime starts once (ThreadSanitizer's
  // background thread), so that they are counted in before.
  std::thread([] {}).join();
  const int before = ThreadsOfThisProcess();
  for (int skip : {0, 1}) {  // the worker's creation, then the ticker's
    SCOPED_TRACE(skip);
    ClearUiRecord();
    InjectThreadCreateFault(skip, EAGAIN);
    StartComputation();
    EXPECT_EQ(WorkerRunning.load(), 0);
    EXPECT_EQ(TickerRunning.load(), 0);
    EXPECT_EQ(LoggedLines(), (std::vector<std::string>{"Computation could not start (error 11)."}));
    EXPECT_TRUE(RunTexts().empty());
  }
  // The worker made before the ticker's failure ends at its closed gate.
  ASSERT_TRUE(WaitFor([before] { return ThreadsOfThisProcess() <= before; }));
  EXPECT_EQ(CountLogged("Problem ("), 0);
  EXPECT_EQ(QueuedLines(), (std::vector<std::string>{kUnitA}));

  StartComputation();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CountLogged("Problem (T-5,6)"), 1);
  EXPECT_EQ(QueueCount(), 0);
}

TEST_F(WorkerTest, WorkQueuedWhileComputingEndsIsComputedWithoutACommand) {
  // The call that the empty queue asks for may deliver its unit while the
  // worker is still ending or the ticker is still winding down; QueueAdd's
  // StartComputation then finds computing not yet idle.
  for (const std::string moment : {"There are no more work to do.", "Computation finished."}) {
    SCOPED_TRACE(moment);
    ResetComputation();
    ClearUiRecord();
    std::atomic<int> added{0};
    SetLineHook([&](const std::string& line) {
      // Adds the unit once. Both runs log these lines, and without the exchange the second run
      // would add another unit and the third one more.
      if (line == moment && added.exchange(1) == 0) QueueAdd(kUnitA.c_str());
    });
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    SetLineHook(nullptr);
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(CountLogged("Problem (T-5,6)"), 1);
    EXPECT_EQ(QueueCount(), 0);
    // The first run finds an empty queue and ends; the second, started without a call from the
    // test, computes the unit. Hence two endings and two rounds of run texts.
    EXPECT_EQ(CountLogged("Computation finished."), 2);
    EXPECT_EQ(RunTexts(), (std::vector<std::string>{kRunning, kIdle, kRunning, kIdle}));
  }
  EXPECT_TRUE(Contains(ReadFile("LOG.TXT"), "1234: 3 solutions found in 9 nodes ("));
}

TEST_F(WorkerTest, AStartKeptDuringAHaltsWindDownIsMadeAfterIt) {
  QueueQuietly({Heavy()});
  StartComputation();
  ASSERT_TRUE(WaitFor([] { return CountLogged("Problem (H100,110)") == 1; }));
  HaltComputation();
  ASSERT_EQ(TickerRunning.load(), 1);
  // Unlike StartComputation(), which does nothing during the wind-down, this call is remembered
  // and carried out when the ticker has ended.
  StartComputationWhenIdle();
  ASSERT_TRUE(WaitFor([] { return CountLogged("Problem (H100,110)") == 2; }));
  EXPECT_EQ(WorkerRunning.load(), 1);
  HaltComputation();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(RunTexts(), (std::vector<std::string>{kRunning, kStopping, kIdle, kRunning, kStopping, kIdle}));
}

TEST_F(WorkerTest, TheUnitRemovedAfterARunIsTheOneComputed) {
  QueueQuietly({kUnitA, kUnitB, kUnitC});
  // The coordinator withdraws the running unit: position 0 then holds the next.
  SetLineHook([](const std::string& line) {
    if (line == "Problem (T-5,6)") QueueRemove(0);
  });
  StartComputation();
  ASSERT_TRUE(WaitIdle());
  // Removing whatever stands at position 0 after the first run would drop the second unit
  // uncomputed, and its Problem line would be missing here.
  EXPECT_EQ(ProblemLines(),
            (std::vector<std::string>{"Problem (T-5,6)", "Problem (abc,4)", "Problem (T-3,4)"}));
  EXPECT_EQ(QueueCount(), 0);
}

TEST_F(WorkerTest, AHaltThatLandsInsideAStartStopsIt) {
  // Both a fresh start and the ticker's start of work queued during a
  // wind-down pass through the same steps; the halt comes from another
  // thread's view of WorkerRunning, as the window's Stop would.
  QueueQuietly({kUnitA, kUnitC});
  // The seam runs inside the start, so the halt falls between its steps each time and not by luck
  // of timing.
  SetStartSeam([] { HaltComputation(); });
  StartComputation();
  ASSERT_TRUE(WaitIdle(10000));
  // Left in place, the seam would halt the second start below as well.
  SetStartSeam(nullptr);
  EXPECT_EQ(WorkerRunning.load(), 0);
  EXPECT_EQ(CountLogged("Execution halted."), 1);
  EXPECT_EQ(CountLogged("Problem ("), 0);
  EXPECT_EQ(QueuedLines(), (std::vector<std::string>{kUnitA, kUnitC}));
  ASSERT_FALSE(RunTexts().empty());
  EXPECT_EQ(RunTexts().back(), kIdle);
  // Continue works again afterwards.
  StartComputation();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(QueueCount(), 0);
}

TEST_F(WorkerTest, WaitForWorkerReturnsOnceBothThreadsHaveEnded) {
  const std::string heavy = Heavy();
  QueueQuietly({heavy});
  StartComputation();
  ASSERT_TRUE(WaitFor([] { return CountLogged("Problem (H100,110)") == 1; }));
  // The unit runs far longer than the test, so the call has to stop it and not wait for its end;
  // the unit stays queued.
  WaitForWorker();
  EXPECT_EQ(Quitting.load(), 1);
  EXPECT_EQ(WorkerRunning.load(), 0);
  EXPECT_EQ(TickerRunning.load(), 0);
  EXPECT_EQ(QueuedLines(), (std::vector<std::string>{heavy}));
  // Nothing starts once shutdown has begun.
  StartComputation();
  EXPECT_EQ(WorkerRunning.load(), 0);
  EXPECT_EQ(TickerRunning.load(), 0);
}

}  // namespace
