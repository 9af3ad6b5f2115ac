// Start-up and shutdown of the program: the working folder, the command line,
// the one-copy-per-folder lock, the settings the shell keeps in memory, and
// the orderly end. Everything here runs on the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/instancelock.h"

// --- Working folder and command line -------------------------------------

// Makes the executable's folder the working folder, or, when that folder is
// not writable, $XDG_DATA_HOME/revstack (default ~/.local/share/revstack),
// created on first use. 0 when a folder was entered, -1 when the working
// folder stayed as it was.
int EnterDefaultWorkingFolder();

// The folders named by the W options of a command-line text, in order. Options
// start with "/" or "-", in either case; a quoted folder may hold blanks; the
// scan ends at the first word that is not an option.
std::vector<std::string> ScanCommandLine(const char* text);

// Enters each folder of ScanCommandLine in turn; one that cannot be entered is
// ignored.
void ApplyCommandLine(const char* text);

// For a front end that refuses a folder it cannot enter: tries the folders of
// the command line as the start-up would (from the default working folder)
// and returns the first that cannot be entered, with the system's reason in
// *reason; empty when every one can. The working folder is left as it was.
std::string UnusableCommandLineFolder(const char* text, std::string* reason);

// For a front end that refuses to run where it cannot keep its files: the
// first of the files a copy writes (its settings, queue, outbox and results
// log) that the working folder lets it neither write nor create, with the
// system's reason in *reason; empty when each can be written.
std::string UnwritableWorkingFile(std::string* reason);

// Option W in a program's argument list, in any of its spellings: alone
// ("-W", "/w") with the folder as the next argument, or with the folder
// attached ("-W/a b"). When argv[*i] is one, its words go to *words, *i moves
// to the last of them and the result is 1; 0 when it is no option W; 2 when
// the folder is missing, with *error saying so.
int TakeOptionW(int argc, char* const* argv, int* i, std::vector<std::string>* words, std::string* error);

// The command-line text of arguments: joined by blanks, an argument that holds
// a blank in double quotes (a W option with its folder attached, after the
// option letter).
std::string JoinArguments(int argc, char* const* argv);

// --- Single-instance lock --------------------------------------------------

// The key of a working folder's full path: key * 17 + each character as a
// signed 8-bit value, wrapping at 32 bits.
int32_t InstanceKey(const char* path);

// The lock itself (create, close, the second copy's knock) is in
// platform/instancelock.h.

// Accepts every pending request of a second copy and shows the main window
// when one came from this user; returns how many did. Never blocks.
int PollInstanceLock();

// --- Settings held by the shell -------------------------------------------

// Cpus, CpuNumber and Priority are held by the placement (compute/placement.h)
// as ProcessorCount, CpuNumber and Priority; TrayIcon beside the title state.
// Verbose is read where it is used, by the client and the coordinator.
struct ShellSettings {
  char UserName[256];
  char UserEmailAddr[256];
  char TeamName[256];
  char Password[256];
  int32_t Server;
  int32_t Ranges;
  int32_t DisplayFrequency;
  int32_t DisplayDepth;
  int32_t HideIcon;
  int32_t AutoInstall;
  int32_t Left, Top, Right, Bottom;
};
extern ShellSettings Shell;

// Reads the settings in the start-up order, each within the bounds of its
// entry in the key table (files/settingkeys.h).
void ReadShellSettings();

// --- Start-up and shutdown -------------------------------------------------

// How the main window first appears.
enum ShowState { kShowNormal = 0, kShowMinimised = 1, kShowHidden = 2 };
extern ShowState InitialShowState;
// How StartUpSettings found that the window first appears, for a front end.
ShowState InitialWindowState();

enum { kStartRunning = 0, kStartSecondCopy = 1, kStartFailed = 2 };

// The first steps: the working folder, the command line, the key, the lock
// and the control socket (shell/control.h), which the front end's loop
// watches (ControlFd) and answers (AnswerControl).
// kStartSecondCopy after the activation of the first copy; kStartFailed when
// the lock could not be made (InstanceLockError says why). Either way this
// copy does not run: revstackd ends with status 1.
int StartUpBegin(const char* command_line);

// The rest of the start-up, in two steps so that a window can be placed and
// shown between them, before anything else starts:
//
// StartUpSettings: the program's hooks, the settings in memory, the initial
// show state and the posted Continue. A window front end then applies the
// restored rectangle (SavedWindowRectangle) and InitialWindowState().
void StartUpSettings();
// StartUpServices: the tray, the check marks, start at login, the signature
// table, the last call, the coordinator, and the connection thread or the
// first-start path (which posts User Information).
void StartUpServices();
// Both steps, for a front end without a window.
void StartUpFinish();

// Whether the first start registers the program to start at login (the
// desktop program does; a headless one leaves that to its service unit).
void SetRegisterAtFirstStart(bool on);

// Stores the window's restored frame rectangle (Left, Top, Right, Bottom),
// which the next start applies.
void SaveWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

// The orderly stop: Quitting, halt the worker after a last checkpoint (as
// RequestClose), save the window rectangle,
// remove the tray icon, forget the window, wait for the worker.
void PrepareExit();

// After the main loop: stop the coordinator's threads, wait (at most about
// three seconds) for the connection thread and the ticker, free the line
// files once nothing can read them, and close the control socket and the lock.
void FinishExit();

// The key of the working folder, as StartUpBegin computed it.
int32_t CurrentInstanceKey();

// Puts the shell's start-up state back (settings in memory, show state, lock, seams).
void ResetStartup();
