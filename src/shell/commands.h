// The commands of the menus and keys, carried out without any toolkit. A front
// end (the window, or the terminal of revstackd) calls DispatchCommand with a
// command number and renders the menu state left here. Main thread only,
// except PostCommand.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum Command : int {
  kCmdUserInformation = 32771,
  kCmdStatus = 32772,
  kCmdContinue = 32773,
  kCmdStop = 32774,
  kCmdPreferences = 32776,
  kCmdTrayIcon = 32777,
  kCmdNoIcon = 32778,
  kCmdExit = 32781,
  kCmdPriority = 32782,
  kCmdAbout = 32789,
  kCmdNormalInstall = 32791,
  kCmdServiceInstall = 32792,
  kCmdUninstall = 32793,
};

// What only a front end can do. Every member may be null: that step is skipped.
struct ShellFrontEnd {
  // The User Information dialog; its OK calls UserInformationOk.
  void (*userInformation)();
  // Preferences and Set Priority edit Shell.DisplayFrequency / DisplayDepth and
  // Priority (compute/placement.h); the command clamps and writes them afterwards.
  void (*preferences)();
  void (*setPriority)();
  void (*about)();
  // An information box with one OK button, centred over the main window.
  void (*messageBox)(const char* caption, const char* text);
  // The main window's restored rectangle; false when there is no window.
  bool (*windowRect)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
  // From now on nothing draws into the window.
  void (*forgetWindow)();
  // The check marks of Tray Icon / No Icon or the install items changed.
  void (*menuChanged)();
};
// Installs a front end (copied); nullptr removes it.
void SetShellFrontEnd(const ShellFrontEnd* frontEnd);
const ShellFrontEnd& FrontEnd();

// The check marks of the window menu.
struct ShellMenuState {
  bool trayIconChecked;
  bool noIconChecked;
};
extern ShellMenuState ShellMenu;

// Carries out one command; unknown numbers do nothing.
void DispatchCommand(int command);

// Queues a command for the main loop; commands are taken in posting order.
void PostCommand(int command);
// The oldest posted command; false when none waits.
bool TakePostedCommand(int* command);

// Set once Exit has asked the main loop to end.
extern std::atomic<int> QuitPosted;

// The User Information dialog's OK: stores the texts (at most 254 characters
// each), queues the former password in the outbox when the password changes,
// stores Ranges within 0 to 100, asks for a call and starts the connection
// thread.
void UserInformationOk(const char* name, const char* mail, const char* team, const char* password,
                       int64_t ranges);

// The text of the Status box.
std::string BuildStatusText();

// The warning shown when No Icon is switched on.
extern const char* const kNoIconWarning;

// Puts the menu state, the posted commands and the front end back.
void ResetCommands();
