// A user interface that records every call the core makes to it, in order,
// for tests. Calls may come from any thread.
#pragma once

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
// The events of one kind, in order.
std::vector<UiEvent> RecordedUiEvents(const std::string& kind);

// Runs inside every log notification, after it is recorded (as the desktop's
// GUI thread would run its handler); nullptr for none.
void SetLogNotifyHook(std::function<void(int what)> hook);
