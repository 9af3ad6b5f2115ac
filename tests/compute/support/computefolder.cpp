/*
 * Records what the front end is told and gives tests a hold on the computing threads. The
 * callbacks set by InstallRecorder() run on the notifying thread: those for log lines and titles
 * store the event in g_record under its lock, copy the test's hook and call the copy after
 * unlocking. Tests read the record through copies, so they can look while computing goes on.
 * SetUp() resets the state before it installs the recorder; TearDown() ends computing before it
 * removes the recorder and the folder. In between, QueueQuietly() supplies work and WaitFor() and
 * WaitIdle() meet the threads.
 */
#include "compute/support/computefolder.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <numeric>
#include <random>

#include "client/scheduler.h"
#include "compute/placement.h"
#include "compute/worker.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/results.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "search/workunit.h"
#include "shell/wiring.h"
#include "support/programstate.h"
#include "support/recordingfrontend.h"
#include "view/frontend.h"
#include "view/logview.h"
#include "view/quitting.h"
#include "view/title.h"

namespace {

// The lock guards all the fields, hooks included, because the worker, the ticker and the test's
// thread use them at the same time.
struct Record {
  std::mutex lock;
  std::vector<LogEvent> log;
  std::vector<std::string> run;
  std::vector<std::string> titles;
  std::function<void(const std::string&)> line_hook;
  std::function<void(const std::string&)> title_hook;
  std::function<void()> tray_hook;
};

Record g_record;

void OnLogNotify(int what, const char* line) {
  // The hook is copied under the lock and called outside it. A hook may halt computing or queue a
  // unit, which can log again on this same thread, and std::mutex cannot be locked twice by one
  // thread.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> hold(g_record.lock);
    g_record.log.push_back(LogEvent{what == kLogRefresh ? "refresh" : "scroll", line});
    hook = g_record.line_hook;
  }
  if (hook) hook(line);
}

void OnTitle(const char* title) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> hold(g_record.lock);
    g_record.titles.push_back(title);
    hook = g_record.title_hook;
  }
  if (hook) hook(title);
}

void OnRunCommand(int, const char* text) {
  std::lock_guard<std::mutex> hold(g_record.lock);
  // Folds neighbouring repeats alone: Stop, Stop, Continue, Stop is kept as Stop, Continue, Stop.
  if (g_record.run.empty() || g_record.run.back() != text) g_record.run.push_back(text);
}

void OnTray(const TrayRecord*) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(g_record.lock);
    hook = g_record.tray_hook;
  }
  if (hook) hook();
}

void InstallRecorder() {
  StartRecordingUi();
  FrontEndHooks hooks;
  hooks.log_notify = OnLogNotify;
  hooks.title = OnTitle;
  hooks.run_command = OnRunCommand;
  hooks.tray = [](int, int) { OnTray(nullptr); };
  SetFrontEndHooks(std::move(hooks));
}

void NoStart() {}

void ResetEverything() {
  ResetProgramState();
  // The hooks often capture local variables of a test by reference, so they must not outlive it.
  SetLineHook(nullptr);
  SetTitleHook(nullptr);
  SetTrayHook(nullptr);
  ClearUiRecord();
}

}  // namespace

void ComputeTest::SetUp() {
  ASSERT_TRUE(folder_.Enter("revstack-compute"));
  ResetEverything();
  // The normal level: at the idle one, a busy machine can starve the ticker
  // for seconds. Tests of the levels set their own.
  Priority = 9;
  InstallRecorder();
}

void ComputeTest::TearDown() {
  // Computing must end before the files it writes go away.
  ResetComputation();
  StopRecordingUi();
  // WaitForWorker() leaves Quitting at 1, and nothing starts while it is set.
  Quitting.store(0);
  ResetEverything();
  folder_.Leave();
  // Back in the folder the test started in, not in the removed one.
  char cwd[PATH_MAX];
  EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
}

std::vector<LogEvent> LogEvents() {
  std::lock_guard<std::mutex> hold(g_record.lock);
  return g_record.log;
}

std::vector<std::string> LoggedLines() {
  std::vector<std::string> out;
  for (const LogEvent& e : LogEvents()) out.push_back(e.line);
  return out;
}

int CountLogged(const std::string& prefix) {
  int n = 0;
  for (const LogEvent& e : LogEvents()) n += e.line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

std::vector<std::string> RunTexts() {
  std::lock_guard<std::mutex> hold(g_record.lock);
  return g_record.run;
}

std::vector<std::string> Titles() {
  std::lock_guard<std::mutex> hold(g_record.lock);
  return g_record.titles;
}

void ClearUiRecord() {
  std::lock_guard<std::mutex> hold(g_record.lock);
  g_record.log.clear();
  g_record.run.clear();
  g_record.titles.clear();
}

void SetLineHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> hold(g_record.lock);
  g_record.line_hook = std::move(hook);
}

void SetTitleHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> hold(g_record.lock);
  g_record.title_hook = std::move(hook);
}

void SetTrayHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(g_record.lock);
  g_record.tray_hook = std::move(hook);
}

bool WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  // The limit counts rounds of one check and a sleep of 1 ms, so the real time can be longer.
  // After the last sleep pred gets one more chance; a limit of 0 means a single check.
  for (int waited = 0; waited < timeout_ms; ++waited) {
    if (pred()) return true;
    SleepMs(1);
  }
  return pred();
}

bool WaitIdle(int timeout_ms) {
  // Both flags are needed, since the ticker can run on for a while after the worker has ended.
  return WaitFor([] { return WorkerRunning.load() == 0 && TickerRunning.load() == 0; }, timeout_ms);
}

void QueueQuietly(const std::vector<std::string>& lines) {
  // QueueAdd() calls the start function set here, so an empty one stands in while the lines go in.
  // InstallProgramHooks() then puts the program's own calls back.
  SetQueueCalls(NoStart, CheckConnectionWanted);
  for (const std::string& line : lines) QueueAdd(line.c_str());
  InstallProgramHooks();
}

std::vector<std::string> QueuedLines() {
  std::vector<std::string> out;
  for (int i = 0; i < QueueCount(); ++i) out.push_back(QueueLine(i).value_or("<missing>"));
  return out;
}

std::string HeavyUnit(int number, const std::string& name, int size, unsigned seed) {
  std::vector<int> values(static_cast<size_t>(size));
  std::iota(values.begin(), values.end(), 1);
  std::mt19937 random(seed);
  std::shuffle(values.begin(), values.end(), random);
  // With number 9, name H100 and size 100 the line begins WORK=9,H100,110. The same seed gives the
  // same permutation within one build, but std::shuffle may order differently in another standard
  // library.
  std::string line = "WORK=" + std::to_string(number) + "," + name + "," + std::to_string(size + 10);
  for (int v : values) line += "," + std::to_string(v);
  return line;
}
