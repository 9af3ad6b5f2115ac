/*
 * Records the core's calls through a table of plain functions given to InstallUi, each turning its
 * arguments into one event. The events and the single notify hook share one lock, as calls and
 * test reads may come from different threads. Readers get copies, so a list already returned does
 * not change when more events arrive.
 */
#include "support/recordingui.h"

#include <mutex>

#include "shell/logview.h"
#include "shell/ui.h"

namespace {

struct Recorder {
  std::mutex lock;
  std::vector<UiEvent> events;
  std::function<void(int)> hook;
};

Recorder g_rec;

void Record(const char* kind, int number, const std::string& text) {
  std::lock_guard<std::mutex> hold(g_rec.lock);
  g_rec.events.push_back(UiEvent{kind, number, text});
}

void OnLogUpdate() { Record("update", 0, ""); }

void OnLogNotify(int what) {
  char newest[kLogSlotSize];
  LogCopyLine(1, newest, sizeof newest);
  Record(what == kLogRefresh ? "refresh" : "scroll", 0, newest);
  // The hook is copied out and run without the lock; std::mutex is not recursive, so a hook that
  // read the events would otherwise block on its own thread.
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> hold(g_rec.lock);
    hook = g_rec.hook;
  }
  if (hook) hook(what);
}

void OnTitle(const char* title) { Record("title", 0, title); }
void OnRunCommand(int number, const char* text) { Record("run", number, text); }
void OnWindowIcon(int icon) { Record("icon", icon, ""); }

void OnTray(const TrayRecord* record) {
  const char* kind = record->op == kTrayAdd      ? "tray-add"
                     : record->op == kTrayModify ? "tray-modify"
                                                 : "tray-delete";
  Record(kind, record->icon, record->tip);
}

void OnShow() { Record("show", 0, ""); }

// Matched by position with the members of UiCalls.
const UiCalls kCalls = {OnLogUpdate, OnLogNotify, OnTitle, OnRunCommand, OnWindowIcon, OnTray, OnShow};

}  // namespace

void StartRecordingUi() {
  // Events and hook are cleared before the table goes in, so nothing left from an earlier test is
  // seen.
  ClearRecordedUiEvents();
  SetLogNotifyHook(nullptr);
  InstallUi(&kCalls);
}

void StopRecordingUi() {
  InstallUi(nullptr);
  SetLogNotifyHook(nullptr);
}

std::vector<UiEvent> RecordedUiEvents() {
  std::lock_guard<std::mutex> hold(g_rec.lock);
  return g_rec.events;
}

void ClearRecordedUiEvents() {
  std::lock_guard<std::mutex> hold(g_rec.lock);
  g_rec.events.clear();
}

std::vector<UiEvent> RecordedUiEvents(const std::string& kind) {
  std::vector<UiEvent> out;
  std::lock_guard<std::mutex> hold(g_rec.lock);
  for (const UiEvent& e : g_rec.events) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

void SetLogNotifyHook(std::function<void(int what)> hook) {
  std::lock_guard<std::mutex> hold(g_rec.lock);
  g_rec.hook = std::move(hook);
}
