#include "shell/wiring.h"

#include <cstdio>
#include <cstring>

#include "client/scheduler.h"
#include "compute/activity.h"
#include "compute/placement.h"
#include "compute/worker.h"
#include "files/queue.h"
#include "files/results.h"
#include "search/parallel.h"
#include "search/reports.h"
#include "search/workunit.h"
#include "view/logview.h"
#include "view/title.h"

namespace {

// The reports come from the thread that computes, which owns Unit: the
// status line takes what they say (and the unit's size) from there.
void ReportTitle(const char* text) {
  PublishUnitStarted(text, Unit.Size, Unit.FlipCount);
  SetTitleText(text, WorkerRunning.load() != 0);
}
void ReportOverwrite() { LogOverwrite.store(1); }

// "(%I64u nodes, %f s" begins a progress line.
void ReportPrint(const char* text) {
  unsigned long long nodes = 0;
  double seconds = 0;
  if (sscanf(text, "(%llu nodes, %lf s", &nodes, &seconds) == 2) {
    PublishProgress(nodes, static_cast<int64_t>(seconds * 1000.0));
  }
  LogPrint(text);
}

// "Solution to %s at %d (" lowers the flip limit; "%d: %d solutions found in
// %I64d nodes (%d ms)" ends the unit.
void ReportRecord(const char* text) {
  int number = 0, count = 0, flips = 0, ms = 0, used = 0;
  long long nodes = 0;
  if (strncmp(text, "Solution to ", 12) == 0) {
    const char* at = strrchr(text, '(');
    while (at != nullptr && at > text && strncmp(at, " at ", 4) != 0) --at;
    if (at != nullptr && sscanf(at, " at %d (", &flips) == 1) PublishSolution(flips);
  } else if (sscanf(text, "%d: %d solutions found in %lld nodes (%d ms)%n", &number, &count, &nodes, &ms,
                    &used) == 4 &&
             used > 0) {
    PublishUnitDone(static_cast<uint64_t>(nodes), ms);
  }
  LogRecord(text);
}

const ReportSink kProgramSink = {ReportPrint, ReportRecord, OutboxAdd, ReportTitle, ReportOverwrite};

}  // namespace

void InstallProgramHooks() {
  SetReportSink(&kProgramSink);
  // Unlike the user's Continue, a unit queued while computing winds down must
  // not be lost: the start waits for the wind-down to complete.
  SetQueueCalls(StartComputationWhenIdle, CheckConnectionWanted);
  SetQueueEmptyCall(CheckConnectionWanted);
  SetSearchThreadPlacement(PlaceThreadPriority);
}
