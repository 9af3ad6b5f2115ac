// The user interface as the core sees it. The desktop window, the console
// program and the tests each install one set of calls; with none installed
// every call is a no-op. Calls come from any thread; each returns once the
// front end has handled it (the desktop program hands it to its GUI thread
// and waits, or runs it directly when already on that thread). The core never
// holds one of its locks while it makes these calls.
#pragma once

#include <cstddef>

// Icons of the tray and the window: bright while computing, dark while idle.
inline constexpr int kIconRunning = 130;
inline constexpr int kIconIdle = 131;

inline constexpr int kTrayAdd = 0;
inline constexpr int kTrayModify = 1;
inline constexpr int kTrayDelete = 2;
inline constexpr size_t kTrayTipSize = 64;  // 63 characters and the terminator

// One tray update, complete before it is handed over.
struct TrayRecord {
  int op;    // kTrayAdd, kTrayModify or kTrayDelete
  int icon;  // kIconRunning or kIconIdle
  char tip[kTrayTipSize];
};

// Log view notifications.
inline constexpr int kLogScroll = 0;   // a line was completed: scroll one line, draw the newest
inline constexpr int kLogRefresh = 1;  // the newest line was overwritten: redraw the bottom line

struct UiCalls {
  // Carries out any repaint of the log view that is pending.
  void (*log_update)();
  // kLogScroll or kLogRefresh; the store is read with LogCopyLine.
  void (*log_notify)(int what);
  // The whole window title.
  void (*title_changed)(const char* title);
  // The run-command item of both menus now has this command number and text.
  void (*run_command_changed)(int number, const char* text);
  // The window's small icon.
  void (*window_icon_changed)(int icon);
  void (*tray_changed)(const TrayRecord* record);
  // Brings the main window to the front in its normal size.
  void (*show_main_window)();
};

// Installs the front end's calls (kept by pointer; the record must outlive
// its use); nullptr removes them. Any member may be nullptr.
void InstallUi(const UiCalls* calls);

void UiLogUpdate();
void UiLogNotify(int what);
void UiTitleChanged(const char* title);
void UiRunCommandChanged(int number, const char* text);
void UiWindowIconChanged(int icon);
void UiTrayChanged(const TrayRecord* record);
void UiShowMainWindow();
