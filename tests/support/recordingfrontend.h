// The tests' front end: records every view call the core makes to it, in
// order, and runs the hooks a test sets for any member (dialogs, the window
// rectangle, the menus). Calls may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct UiEvent {
  std::string kind;  // "update", "scroll", "refresh", "title", "run", "icon",
                     // "tray-add", "tray-modify", "tray-delete", "show"
  int number = 0;    // command number, icon
  std::string text;  // title, run text, tray tip; for "scroll"/"refresh" the
                     // newest completed line as the store held it when notified
};

// Installs the recorder with no events; StopRecordingUi removes it.
void StartRecordingUi();
void StopRecordingUi();

std::vector<UiEvent> RecordedUiEvents();
void ClearRecordedUiEvents();
// The lines handed to the front end's log_line, in order, as "scroll" (a line
// completed) or "refresh" (the newest line replaced); kept apart from the
// other events.
std::vector<UiEvent> RecordedLogLines();
// The events of one kind, in order.
std::vector<UiEvent> RecordedUiEvents(const std::string& kind);

// What a test wants the front end to do, besides recording. Each hook runs on
// the calling thread after the call is recorded; an empty hook does nothing
// (an empty window_rect answers that there is no window).
struct FrontEndHooks {
  std::function<void()> user_information, preferences, set_priority, about, forget_window, menu_changed,
      show_main_window;
  std::function<void(const char* caption, const char* text)> message_box;
  std::function<bool(int32_t*, int32_t*, int32_t*, int32_t*)> window_rect;
  std::function<void(const char* title)> title;
  std::function<void(int number, const char* text)> run_command;
  std::function<void(int what, const char* newest)> log_notify;
  std::function<void(int op, int icon)> tray;
};
// Replaces every hook; the recorder must be installed for them to run.
void SetFrontEndHooks(FrontEndHooks hooks);

// Runs inside every log notification, after it is recorded (as the desktop's
// GUI thread would run its handler); nullptr for none.
void SetLogNotifyHook(std::function<void(int what)> hook);
