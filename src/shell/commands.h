// The commands of the menus and keys, carried out without any toolkit. A front
// end (the window, or the terminal of revstackd) calls DispatchCommand with a
// command number and renders the menu state left here; the dialogs are the
// front end's (view/frontend.h). Main thread only, except PostCommand.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "view/menus.h"

// The check marks of the window menu.
struct ShellMenuState {
  bool tray_icon_checked;
  bool no_icon_checked;
};
extern ShellMenuState ShellMenu;

// The window menu as a front end renders it: the check marks (ShellMenu and
// InstallMenu) and the Uninstall item.
struct MenuMarks {
  bool tray_icon = false;
  bool no_icon = false;
  bool normal_install = false;
  bool service_install = false;
  const char* uninstall_text = nullptr;  // nullptr: the menu table's own text
  bool uninstall_greyed = false;
};
MenuMarks CurrentMenuMarks();

// Where a minimised window goes: hidden from the taskbar with No Icon on, or
// with Tray Icon on when a tray is there to take it.
bool MinimisedWindowHides(bool tray_available);

// This copy is the coordinator (the Server setting).
bool IsCoordinator();

// The window's rectangle as the settings keep it.
struct WindowRectangle {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
WindowRectangle SavedWindowRectangle();

// Carries out one command; unknown numbers do nothing.
void DispatchCommand(int command);

// Queues a command for the main loop; commands are taken in posting order.
void PostCommand(int command);
// The oldest posted command; false when none waits.
bool TakePostedCommand(int* command);

// Set once Exit has asked the main loop to end.
extern std::atomic<int> QuitPosted;

// Every change of the password: the former one (when there was one) goes to
// the outbox first, so that the next call shows it to the coordinator before
// the new one; then the new one is stored. A password edited by hand in
// REVSTACK.INI bypasses this.
void ChangePassword(const char* password);

// The User Information dialog's OK: stores the texts (at most 254 characters
// each), queues the former password in the outbox when the password changes,
// stores Ranges within 0 to 100, asks for a call and starts the connection
// thread.
void UserInformationOk(const char* name, const char* mail, const char* team, const char* password,
                       int64_t ranges);

// The User Information dialog's refusal of what it was given, or empty when
// OK may store it: a volunteer is registered under a user name.
std::string UserInformationProblem(const char* name);

// The Coordinator dialog's OK: the host name and port of the coordinator to
// call, checked as revstackd's --set checks ServerHost and ServerPort (and a
// host that is empty or holds blanks refused). Empty after they were stored,
// and then a call is made at once when the connection thread runs; else the
// message to show, and nothing is stored.
std::string CoordinatorOk(const char* host, const char* port);

// The text of the Status box.
std::string BuildStatusText();

// The warning shown when No Icon is switched on.
extern const char* const kNoIconWarning;

// Puts the menu state and the posted commands back.
void ResetCommands();
