#include "shell/wiring.h"

#include "client/scheduler.h"
#include "compute/worker.h"
#include "files/queue.h"
#include "files/results.h"
#include "search/reports.h"
#include "view/logview.h"
#include "view/title.h"

namespace {

void ReportTitle(const char* text) { SetTitleText(text, WorkerRunning.load() != 0); }
void ReportOverwrite() { LogOverwrite.store(1); }

const ReportSink kProgramSink = {LogPrint, LogRecord, OutboxAdd, ReportTitle, ReportOverwrite};

}  // namespace

void InstallProgramHooks() {
  SetReportSink(&kProgramSink);
  // Unlike the user's Continue, a unit queued while computing winds down must
  // not be lost: the start waits for the wind-down to complete.
  SetQueueCalls(StartComputationWhenIdle, CheckConnectionWanted);
  SetQueueEmptyCall(CheckConnectionWanted);
}
