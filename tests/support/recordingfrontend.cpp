#include "support/recordingfrontend.h"

#include <mutex>

#include "view/frontend.h"
#include "view/logview.h"

namespace {

struct Recorder {
  std::mutex lock;
  std::vector<UiEvent> events;
  std::vector<UiEvent> log_lines;
  std::function<void(int)> notify_hook;
  FrontEndHooks hooks;
};

Recorder g_recorder;

void Record(const char* kind, int number, const std::string& text) {
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  g_recorder.events.push_back(UiEvent{kind, number, text});
}

// A copy of one hook, taken under the lock and run outside it.
template <typename Hook>
Hook HookOf(Hook FrontEndHooks::*member) {
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  return g_recorder.hooks.*member;
}

void OnLogUpdate() { Record("update", 0, ""); }

void OnLogNotify(int what) {
  char newest[kLogSlotSize];
  LogCopyLine(1, newest, sizeof newest);
  Record(what == kLogRefresh ? "refresh" : "scroll", 0, newest);
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> hold(g_recorder.lock);
    hook = g_recorder.notify_hook;
  }
  if (auto line_hook = HookOf(&FrontEndHooks::log_notify)) line_hook(what, newest);
  if (hook) hook(what);
}

void OnLogLine(int what, const char* line) {
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  g_recorder.log_lines.push_back(UiEvent{what == kLogRefresh ? "refresh" : "scroll", 0, line});
}

void OnTitle(const char* title) {
  Record("title", 0, title);
  if (auto hook = HookOf(&FrontEndHooks::title)) hook(title);
}

void OnRunCommand(int number, const char* text) {
  Record("run", number, text);
  if (auto hook = HookOf(&FrontEndHooks::run_command)) hook(number, text);
}

void OnWindowIcon(int icon) { Record("icon", icon, ""); }

void OnTray(const TrayRecord* record) {
  const char* kind = record->op == kTrayAdd      ? "tray-add"
                     : record->op == kTrayModify ? "tray-modify"
                                                 : "tray-delete";
  Record(kind, record->icon, record->tip);
  if (auto hook = HookOf(&FrontEndHooks::tray)) hook(record->op, record->icon);
}

void OnShow() {
  Record("show", 0, "");
  if (auto hook = HookOf(&FrontEndHooks::show_main_window)) hook();
}

template <std::function<void()> FrontEndHooks::*member>
void RunHook() {
  if (auto hook = HookOf(member)) hook();
}

void OnMessageBox(const char* caption, const char* text) {
  if (auto hook = HookOf(&FrontEndHooks::message_box)) hook(caption, text);
}

bool OnWindowRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  auto hook = HookOf(&FrontEndHooks::window_rect);
  return hook ? hook(left, top, right, bottom) : false;
}

const FrontEnd kRecorder = {
    OnLogUpdate,
    OnLogNotify,
    OnTitle,
    OnRunCommand,
    OnWindowIcon,
    OnTray,
    OnShow,
    RunHook<&FrontEndHooks::user_information>,
    RunHook<&FrontEndHooks::preferences>,
    RunHook<&FrontEndHooks::set_priority>,
    RunHook<&FrontEndHooks::about>,
    OnMessageBox,
    OnWindowRect,
    RunHook<&FrontEndHooks::forget_window>,
    RunHook<&FrontEndHooks::menu_changed>,
    OnLogLine,
    nullptr,  // coordinator: no dialog of its own here
};

}  // namespace

void StartRecordingUi() {
  ClearRecordedUiEvents();
  SetLogNotifyHook(nullptr);
  InstallFrontEnd(&kRecorder);
}

void StopRecordingUi() {
  InstallFrontEnd(nullptr);
  SetLogNotifyHook(nullptr);
  SetFrontEndHooks(FrontEndHooks{});
}

void SetFrontEndHooks(FrontEndHooks hooks) {
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  g_recorder.hooks = std::move(hooks);
}

std::vector<UiEvent> RecordedUiEvents() {
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  return g_recorder.events;
}

void ClearRecordedUiEvents() {
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  g_recorder.events.clear();
  g_recorder.log_lines.clear();
}

std::vector<UiEvent> RecordedLogLines() {
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  return g_recorder.log_lines;
}

std::vector<UiEvent> RecordedUiEvents(const std::string& kind) {
  std::vector<UiEvent> out;
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  for (const UiEvent& e : g_recorder.events) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

void SetLogNotifyHook(std::function<void(int what)> hook) {
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  g_recorder.notify_hook = std::move(hook);
}
