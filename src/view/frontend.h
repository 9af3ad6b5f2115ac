// The one seam between the core and a front end (the desktop window, the
// terminal of revstackd, a test's recorder).
//
// A front end fills one FrontEnd record and installs it; every member may be
// null, and that step is then skipped. The record is kept by pointer and must
// outlive its installation. Each member says which thread calls it and
// whether the caller waits:
//
//   any thread, waits    the call returns once the front end has handled it.
//                        A front end that hands the call to its own thread
//                        must give up waiting once ShutdownBegun() is true,
//                        because the orderly stop waits for the caller.
//   main thread          called on the thread that runs the main loop, which
//                        is the front end's own thread; modal dialogs run
//                        their own event loop inside the call.
//
// The core never holds one of its locks while it calls a member, except
// log_line, which says why.
#pragma once

#include <cstddef>
#include <cstdint>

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

struct FrontEnd {
  // --- Any thread, waits -------------------------------------------------
  // Carries out any repaint of the log view that is pending.
  void (*log_update)();
  // kLogScroll or kLogRefresh; the store is read with LogCopyLine or
  // LogCopyStore.
  void (*log_notify)(int what);
  // The whole window title.
  void (*title_changed)(const char* title);
  // The run-command item of both menus now has this command number and text.
  void (*run_command_changed)(int number, const char* text);
  // The window's small icon.
  void (*window_icon_changed)(int icon);
  void (*tray_changed)(const TrayRecord* record);

  // --- Main thread ---------------------------------------------------------
  // Brings the main window to the front in its normal size (a second copy
  // knocked).
  void (*show_main_window)();
  // The User Information dialog; its OK calls UserInformationOk.
  void (*user_information)();
  // Preferences and Set Priority edit Shell.DisplayFrequency / DisplayDepth
  // and Priority; the command clamps and writes them afterwards.
  void (*preferences)();
  void (*set_priority)();
  void (*about)();
  // An information box with one OK button, centred over the main window.
  void (*message_box)(const char* caption, const char* text);
  // The main window's restored frame rectangle (left, top, right, bottom in
  // screen pixels, whatever its show state); false when there is no window.
  bool (*window_rect)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
  // From now on nothing draws into the window.
  void (*forget_window)();
  // The check marks of Tray Icon / No Icon or the install items changed.
  void (*menu_changed)();

  // --- Any thread, must not wait -------------------------------------------
  // Each line as the log store takes it, in the store's order, exactly once:
  // kLogScroll with a line that was just completed, kLogRefresh with the
  // newest line as a transient line's replacement left it. Called with the
  // store's lock held, so that the order is the store's: the member must
  // return promptly (hand the text to a thread of its own) and must not call
  // the core. For a front end that prints lines rather than painting the store.
  void (*log_line)(int what, const char* line);

  // --- Main thread (last, so that a record filled in order may leave it) --
  // The Coordinator dialog; its OK calls CoordinatorOk.
  void (*coordinator)();
};

// Installs a front end (kept by pointer); nullptr removes it.
void InstallFrontEnd(const FrontEnd* front_end);

// True once the orderly stop has begun (Quitting is set): a front end that
// waits for its own thread stops waiting then.
bool ShutdownBegun();

// The calls the core makes; each does nothing when no front end, or no such
// member, is installed.
void UiLogUpdate();
void UiLogNotify(int what);
void UiLogLine(int what, const char* line);
void UiTitleChanged(const char* title);
void UiRunCommandChanged(int number, const char* text);
void UiWindowIconChanged(int icon);
void UiTrayChanged(const TrayRecord* record);
void UiShowMainWindow();
// Each returns false when the front end has no such step.
bool UiUserInformation();
bool UiPreferences();
bool UiSetPriority();
bool UiAbout();
bool UiCoordinator();
void UiMessageBox(const char* caption, const char* text);
bool UiWindowRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void UiForgetWindow();
void UiMenuChanged();
