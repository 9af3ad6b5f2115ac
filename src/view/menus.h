// The command numbers, the menus and the keys: one table that every front end
// builds its menus and shortcuts from, and that the commands dispatch on.
#pragma once

#include <cstddef>

enum Command : int {
  kCmdUserInformation = 32771,
  kCmdStatus = 32772,
  kCmdContinue = 32773,
  kCmdStop = 32774,
  kCmdPreferences = 32776,
  kCmdTrayIcon = 32777,
  kCmdNoIcon = 32778,
  kCmdNone = 32780,  // Ctrl+N: no command has this number
  kCmdExit = 32781,
  kCmdPriority = 32782,
  kCmdAbout = 32789,
  kCmdNormalInstall = 32791,
  kCmdServiceInstall = 32792,
  kCmdUninstall = 32793,
  // Beyond the original menus: where to compute for, and a call at once.
  kCmdCoordinator = 32794,
  kCmdCallNow = 32795,
  kCmdHelpTopics = 57667,   // greyed, does nothing
  kCmdContextHelp = 57669,  // Shift+F1: does nothing
};

// The three labels of the run-command item (command kCmdContinue when idle,
// kCmdStop while running or stopping).
inline constexpr char kContinueText[] = "C&ontinue\tCtrl+O";
inline constexpr char kStopText[] = "Stop\tESC";
inline constexpr char kStoppingText[] = "Stopping\tESC";

enum MenuEntryKind {
  kMenuBegin,      // a sub-menu opens: text
  kMenuEnd,        // the sub-menu closes
  kMenuItem,       // text, command
  kMenuSeparator,  //
};

// Where an entry appears: the window menu, the pop-up menu, or both.
enum MenuPlace { kInBoth = 3, kInWindowMenu = 1, kInPopupMenu = 2 };

struct MenuEntry {
  MenuEntryKind kind;
  const char* text;  // with its mnemonic "&" and the key name after a tab
  int command;
  bool greyed;
  int place;  // MenuPlace
};

// The window menu and the pop-up menu, in order: three top-level sub-menus
// ("&Compute", "&Options", "&Help"); entries marked for one menu only are
// left out of the other. The run-command item is listed with its idle text.
extern const MenuEntry kMenuEntries[];
extern const size_t kMenuEntryCount;

// The keys of the main window, by their portable names ("Ctrl+O", "Esc",
// "F1", "Shift+F1"); a key whose command is not carried out does nothing.
struct KeyBinding {
  const char* key;
  int command;
};
extern const KeyBinding kKeyBindings[];
extern const size_t kKeyBindingCount;
