// The window title, the run-command item and the tray icon, as state that the
// front end renders.
#pragma once

#include <atomic>
#include <string>

// Every call here may come from any thread. `running` says whether the worker
// computes (WorkerRunning): it picks the tray's and the window's image.

// Title "Revstack 1.0 - <text>", mirrored in the tray tip.
void SetTitleText(const char* text, bool running);

// Run-command item: 0 idle ("C&ontinue\tCtrl+O", 32773, also sets the title
// "IDLE"), 1 running ("Stop\tESC", 32774), 2 stopping ("Stopping\tESC", 32774).
void SetRunCommand(int state, bool running);

// Tray moments: add at start, modify when the worker starts or ends (running
// or idle image), delete at shutdown.
void TrayAdd(bool running);
void TrayModify(bool running);
void TrayDelete();

// The "&Tray Icon" choice, read from the TrayIcon setting at start-up and
// toggled by its menu command; SetTitleText and TrayModify act on the tray
// only while it is on.
extern std::atomic<int> TrayIcon;

// The version comes from the build (CMake's project version), written once.
#ifndef REVSTACK_VERSION
#error "REVSTACK_VERSION is set by the build"
#endif
inline constexpr char kProgramVersion[] = REVSTACK_VERSION;
inline constexpr char kProgramTitle[] = "Revstack " REVSTACK_VERSION;

// What the front end shows, for painting a new window and for tests.
struct ShellView {
  std::string title;  // whole window title
  int run_number;     // kCmdContinue or kCmdStop
  std::string run_text;
  bool tray_shown;
  int tray_icon;
  std::string tray_tip;
  int window_icon;  // the window's small icon
};
void GetShellView(ShellView* out);

// Tests: the state at window creation (title "Revstack 1.0", Continue item,
// no tray icon, TrayIcon off).
void ResetTitle();
