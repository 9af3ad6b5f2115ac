#include "shell/mainloop.h"

#include "client/scheduler.h"
#include "compute/worker.h"
#include "files/queue.h"
#include "files/settingkeys.h"
#include "search/workunit.h"
#include "shell/commands.h"
#include "shell/startup.h"
#include "view/quitting.h"

void RunPostedCommands() {
  int command;
  while (QuitPosted == 0 && TakePostedCommand(&command)) DispatchCommand(command);
}

bool MainLoopShouldEnd() { return QuitPosted != 0; }

void AnswerKnocks() { PollInstanceLock(); }

void RequestClose() {
  Quitting = 1;
  CheckpointAndHalt(kCloseCheckpointWaitMs);
  SearchControl = kSearchStop;
}

bool AllWorkDone() {
  if (QueueCount() != 0 || WorkerRunning != 0 || TickerRunning != 0) return false;
  if (ClientBusy != 0 || ConnectWanted != 0) return false;
  if (OutboxResult().has_value() || OutboxPassword().has_value()) {
    // Results wait for the next call, which the scheduler may put off for
    // hours once the coordinator had no work: deliver them now.
    ConnectWanted = 1;
    return false;
  }
  return NoMoreWork != 0;
}

bool CallsGivenUp() { return FailedCallsInARow() >= ReadSettingInt("FailedCallLimit"); }
