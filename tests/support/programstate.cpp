#include "support/programstate.h"

#include "client/scheduler.h"
#include "compute/activity.h"
#include "compute/placement.h"
#include "compute/worker.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/results.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/threads.h"
#include "search/parallel.h"
#include "search/search.h"
#include "search/workunit.h"
#include "server/listener.h"
#include "shell/autostart.h"
#include "shell/commands.h"
#include "shell/startup.h"
#include "shell/wiring.h"
#include "view/frontend.h"
#include "view/logview.h"
#include "view/quitting.h"
#include "view/title.h"

void ResetProgramState() {
  ResetComputation();
  ResetActivity();
  InjectThreadCreateFault(0, 0);
  ClearFileFaults();
  InstallFrontEnd(nullptr);
  ResetQueue();
  ResetLineFiles();
  ResetResults();
  ResetLogView();
  ResetTitle();
  ResetWorkUnit();
  ResetSearch();
  SetSearchThreads(1);
  ResetPlacement();
  ResetScheduler();
  ResetClientTable();
  ResetCommands();
  ResetStartup();
  ResetAutostart();
  InstallFakeClock(nullptr);
  Quitting.store(0);
  SearchControl.store(0);
  InstallProgramHooks();
}
