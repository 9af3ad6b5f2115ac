#include "compute/worker.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "compute/placement.h"
#include "files/checkpoint.h"
#include "files/queue.h"
#include "files/results.h"
#include "files/settingkeys.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "search/checkpoint.h"
#include "search/parallel.h"
#include "search/workunit.h"
#include "view/logview.h"
#include "view/quitting.h"
#include "view/title.h"

std::atomic<int> WorkerRunning{0};
std::atomic<int> TickerRunning{0};

namespace {

// The search recurses at most 151 levels; 64 KiB holds it and the reports.
constexpr size_t kWorkerStackBytes = 65536;
constexpr uint32_t kTickerWakeMs = 100;

enum RunCommandState { kRunIdle = 0, kRunRunning = 1, kRunStopping = 2 };

// Why the worker left its loop.
enum EndReason { kEndNone = 0, kEndEmpty, kEndFatal, kEndStopped, kEndQuitting };

struct ComputeState {
  // Serialises starting, the threads' last steps and the placing of live
  // threads. No user-interface call is made while it is held.
  std::mutex lock;
  // The kernel ids of the live threads, 0 when none. A thread clears its own
  // under the lock as its very last step, so a held id names a live thread.
  std::atomic<pid_t> worker_handle{0};
  std::atomic<pid_t> ticker_handle{0};
  // A halt or the shutdown asked for a stop. Unlike bit 0 of SearchControl it
  // survives the reset that starts every unit, so a stop asked for between
  // two units is not lost.
  std::atomic<int> stop_asked{0};
  // A halt has made its announcements. A worker that a halt took over waits
  // for them, so that "Stopping" is shown before the idle label of the end.
  std::atomic<int> halt_announced{0};
  std::atomic<int> end_reason{kEndNone};
  // StartComputationWhenIdle met the wind-down of a run.
  std::atomic<int> start_pending{0};
  // The tick when computing started, from which the ticker counts seconds:
  // taken by the starter, so a ticker that is slow to get going loses none.
  std::atomic<uint32_t> start_tick{0};
};

ComputeState g_state;

// The worker's call when the queue runs empty (asks for a call to the
// coordinator), installed by the program.
std::atomic<void (*)()> g_queue_empty_call{nullptr};
// Tests: made under the lock right after a start sets WorkerRunning.
std::atomic<void (*)()> g_start_seam{nullptr};
// Tests: the ticker's wake-ups, counted after each one's look at the clock.
std::atomic<uint32_t> g_ticker_wakes{0};

// Two created, placed threads still held at their gates.
struct Launch {
  ThreadGate* worker = nullptr;
  ThreadGate* ticker = nullptr;
};

enum LaunchResult { kLaunchNotIdle, kLaunchStarted, kLaunchFailed };

void WorkerLoop(void*);
void TickerLoop(void*);

bool FullyIdle() {
  return WorkerRunning.load() == 0 && TickerRunning.load() == 0 && g_state.worker_handle.load() == 0 &&
         g_state.ticker_handle.load() == 0;
}

// Sets WorkerRunning and creates the pair; on failure clears the flag again.
LaunchResult CreatePairLocked(Launch* launch, int* error) {
  SearchControl.store(0);
  g_state.stop_asked.store(0);
  g_state.halt_announced.store(0);
  g_state.end_reason.store(kEndNone);
  g_state.start_pending.store(0);
  g_state.start_tick.store(TickCount());
  // The resets come before the flag: a halt that sees the flag up may land at
  // any moment after it, and its stop must not be wiped.
  WorkerRunning.store(1);
  if (void (*seam)() = g_start_seam.load()) seam();
  pid_t worker_tid = 0;
  pid_t ticker_tid = 0;
  *error = CreateGatedThread(kWorkerStackBytes, WorkerLoop, nullptr, &launch->worker, &worker_tid);
  if (*error == 0) {
    *error = CreateGatedThread(0, TickerLoop, nullptr, &launch->ticker, &ticker_tid);
    if (*error != 0) OpenThreadGate(launch->worker, false);
  }
  if (*error != 0) {
    WorkerRunning.store(0);
    return kLaunchFailed;
  }
  g_state.worker_handle.store(worker_tid);
  g_state.ticker_handle.store(ticker_tid);
  // Alive from here on, so that the two flags alone tell idle from a run.
  TickerRunning.store(1);
  PlaceThread(worker_tid);
  PlaceThread(ticker_tid);
  return kLaunchStarted;
}

// The test of idleness and the setting of WorkerRunning are one step under the
// lock, so two callers at once create one pair of threads.
LaunchResult LaunchLocked(Launch* launch, int* error) {
  if (Quitting.load() != 0 || !FullyIdle()) return kLaunchNotIdle;
  return CreatePairLocked(launch, error);
}

// The steps after the lock: the run command is shown before either thread can
// end and show the idle label.
void FinishLaunch(LaunchResult result, const Launch& launch, int error) {
  if (result == kLaunchFailed) {
    char text[80];
    snprintf(text, sizeof text, "Computation could not start (error %d).\n", error);
    LogPrint(text);
    return;
  }
  if (result != kLaunchStarted) return;
  if (Quitting.load() == 0) SetRunCommand(kRunRunning, true);
  OpenThreadGate(launch.worker, true);
  OpenThreadGate(launch.ticker, true);
}

void StartOrKeep(bool keep) {
  Launch launch;
  int error = 0;
  LaunchResult result;
  {
    std::lock_guard<std::mutex> hold(g_state.lock);
    result = LaunchLocked(&launch, &error);
    // Only a run that is ending keeps the start; a running worker takes new
    // work from the queue by itself.
    if (result == kLaunchNotIdle && keep && Quitting.load() == 0 && WorkerRunning.load() == 0) {
      g_state.start_pending.store(1);
    }
  }
  FinishLaunch(result, launch, error);
}

bool StopSeen() { return (SearchControl.load() & kSearchStop) != 0; }

void UpdateTray() {
  if (TrayIcon.load() != 0 && Quitting.load() == 0) TrayModify(WorkerRunning.load() != 0);
}

bool SetAsideRefusedLine(const std::string& line) {
  if (!AppendResults(("Refused work line: " + line + "\n").c_str())) return false;
  QueueRemoveLine(line.c_str());
  LogPrint("The refused work line was moved from the queue to the results file.\n");
  return true;
}

void PrintHaltLines() {
  LogPrint("Execution halted.\n");
  LogPrint("Choose Test/Continue to restart.\n");
}

// The line of the unit being computed, for its checkpoints; the worker's own.
std::string g_unit_line;

// Checkpoints handed over by the search, counted after each is stored.
std::atomic<uint32_t> g_checkpoints_saved{0};
// While set, the orderly stop waits for a last checkpoint: Quitting does not
// yet make the ticker stop the search.
std::atomic<int> g_last_checkpoint_wanted{0};

void SaveUnitCheckpoint(const SearchPoint& point) {
  SaveCheckpoint(g_unit_line.c_str(), point);
  g_checkpoints_saved.fetch_add(1);
}

// Before a unit starts: its checkpoint, when there is one of this very line,
// makes the run go on from there; any other is of no use and goes.
void PrepareCheckpoints(const std::string& line) {
  g_unit_line = line;
  SetCheckpointHook(SaveUnitCheckpoint);
  if (ReadSettingInt("CheckpointSeconds") <= 0) return;
  std::string saved;
  SearchPoint point;
  switch (LoadCheckpoint(&saved, &point)) {
    case CheckpointState::kNone:
      return;
    case CheckpointState::kDamaged:
      LogRecord("The checkpoint file is damaged or was edited; the unit is computed from its start.\n");
      break;
    case CheckpointState::kFound:
      if (saved == line) {
        SetResumePoint(point);
        return;
      }
      LogRecord("The checkpoint belongs to another unit; the unit is computed from its start.\n");
      break;
  }
  RemoveCheckpoint();
}

void WorkerLoop(void*) {
  UpdateTray();
  int reason = kEndQuitting;
  while (Quitting.load() == 0) {
    if (g_state.stop_asked.load() != 0 || StopSeen()) {
      reason = kEndStopped;
      break;
    }
    std::optional<std::string> line = QueueLine(0);
    if (!line) {
      LogOverwrite.store(0);
      LogPrint("There are no more work to do.\n");
      if (void (*call)() = g_queue_empty_call.load()) call();
      reason = kEndEmpty;
      break;
    }
    PrepareCheckpoints(*line);
    int result = RunWorkUnit(line->c_str());
    if (result != 0) {
      char text[32];
      snprintf(text, sizeof text, "Fatal error %d\n", result);
      LogRecord(text);
      // A refused line would block every unit behind it for good: it moves to
      // the results log, where a person can still read it, and the next unit
      // runs. Only a line that was stored there leaves the queue.
      if (!SetAsideRefusedLine(*line)) {
        reason = kEndFatal;
        break;
      }
      continue;
    }
    if (StopSeen()) {
      reason = kEndStopped;
      break;
    }
    if (Quitting.load() != 0) break;
    // By its text: the coordinator may have withdrawn units meanwhile, so
    // position 0 need not hold the unit that was computed. Its checkpoint
    // goes with it; a stopped unit keeps its own.
    QueueRemoveLine(line->c_str());
  }

  // Whoever clears WorkerRunning first owns the end's messages: the worker
  // here, or a halt that came first and printed its own.
  bool own = WorkerRunning.exchange(0) == 1;
  if (own) {
    if (reason == kEndStopped || StopSeen()) {
      PrintHaltLines();
    } else {
      LogPrint("Computation finished.\n");
    }
  }
  g_state.end_reason.store(reason);
  SearchControl.store(kSearchStop);
  if (!own) {
    while (g_state.halt_announced.load() == 0 && Quitting.load() == 0) SleepMs(1);
  }
  UpdateTray();
  if (own && Quitting.load() == 0) SetRunCommand(kRunIdle, WorkerRunning.load() != 0);
  std::lock_guard<std::mutex> hold(g_state.lock);
  g_state.worker_handle.store(0);
}

void TickerLoop(void*) {
  TickerRunning.store(1);
  uint32_t reference = g_state.start_tick.load();
  int32_t seconds = 0;
  int32_t checkpoint_seconds = 0;
  for (;;) {
    SleepMs(kTickerWakeMs);
    // One second at most per wake-up: after a stall the count catches up slowly.
    if (TickCount() - reference >= 1000u) {
      reference += 1000u;
      ++seconds;
      if (seconds >= ReadSettingInt("DisplayFrequency")) {
        SearchControl.fetch_or(kSearchProgress);
        seconds = 0;
      }
      int32_t every = ReadSettingInt("CheckpointSeconds");
      if (every > 0 && ++checkpoint_seconds >= every) {
        CheckpointWanted.store(1);
        checkpoint_seconds = 0;
      }
    }
    // A unit that started after the stop was asked for has cleared the bit.
    if (g_state.stop_asked.load() != 0 || (Quitting.load() != 0 && g_last_checkpoint_wanted.load() == 0)) {
      SearchControl.fetch_or(kSearchStop);
    }
    g_ticker_wakes.fetch_add(1);
    if (StopSeen() && g_state.worker_handle.load() == 0) break;
  }

  UpdateTray();
  bool running = WorkerRunning.load() != 0;
  if (Quitting.load() == 0) SetRunCommand(running ? kRunRunning : kRunIdle, running);
  Launch launch;
  int error = 0;
  LaunchResult result = kLaunchNotIdle;
  {
    std::lock_guard<std::mutex> hold(g_state.lock);
    g_state.ticker_handle.store(0);
    // Work queued while this run wound down: by a kept start, or a unit that
    // arrived after the worker had found the queue empty.
    bool wanted =
        g_state.start_pending.load() != 0 || (g_state.end_reason.load() == kEndEmpty && QueueCount() > 0);
    if (wanted && Quitting.load() == 0) {
      // WorkerRunning goes up before TickerRunning goes down: no reader of
      // the two flags ever sees a moment of idleness in between.
      result = CreatePairLocked(&launch, &error);
    }
    if (result != kLaunchStarted) TickerRunning.store(0);
  }
  FinishLaunch(result, launch, error);
}

}  // namespace

void SetQueueEmptyCall(void (*call)()) { g_queue_empty_call.store(call); }

uint32_t TickerWakes() { return g_ticker_wakes.load(); }

void SetStartSeam(void (*seam)()) { g_start_seam.store(seam); }

void StartComputation() { StartOrKeep(false); }

void StartComputationWhenIdle() { StartOrKeep(true); }

void HaltComputation() {
  int running = 1;
  if (!WorkerRunning.compare_exchange_strong(running, 0)) return;
  if (Quitting.load() == 0) SetRunCommand(kRunStopping, WorkerRunning.load() != 0);
  g_state.stop_asked.store(1);
  SearchControl.store(kSearchStop);
  // The process class has no counterpart to restore: placement is per thread.
  PrintHaltLines();
  g_state.halt_announced.store(1);
}

void CheckpointAndHalt(uint32_t wait_ms) {
  if (WorkerRunning.load() != 0 && ReadSettingInt("CheckpointSeconds") > 0) {
    const uint32_t before = g_checkpoints_saved.load();
    g_last_checkpoint_wanted.store(1);
    CheckpointWanted.store(1);
    const uint32_t start = TickCount();
    // The search takes it at the next child an open node enters; a unit that
    // ends meanwhile needs none.
    while (g_checkpoints_saved.load() == before && WorkerRunning.load() != 0 && !StopSeen() &&
           TickCount() - start < wait_ms) {
      SleepMs(2);
    }
    g_last_checkpoint_wanted.store(0);
  }
  HaltComputation();
}

void WaitForWorker() {
  Quitting.store(1);
  // A start that tested Quitting before it was set has its threads by now.
  { std::lock_guard<std::mutex> hold(g_state.lock); }
  while (!FullyIdle()) {
    g_state.stop_asked.store(1);
    SearchControl.store(kSearchStop);
    SleepMs(10);
  }
}

void PlaceComputingThreads() {
  std::lock_guard<std::mutex> hold(g_state.lock);
  if (pid_t tid = g_state.worker_handle.load()) PlaceThread(tid);
  if (pid_t tid = g_state.ticker_handle.load()) PlaceThread(tid);
  PlaceSearchThreads();
}

void ResetComputation() {
  g_start_seam.store(nullptr);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(g_state.lock);
      g_state.start_pending.store(0);
      g_state.end_reason.store(kEndNone);
      if (g_state.worker_handle.load() == 0 && g_state.ticker_handle.load() == 0) break;
    }
    g_state.stop_asked.store(1);
    SearchControl.store(kSearchStop);
    SleepMs(5);
  }
  WorkerRunning.store(0);
  TickerRunning.store(0);
  g_state.stop_asked.store(0);
  g_state.halt_announced.store(0);
  SearchControl.store(0);
}
