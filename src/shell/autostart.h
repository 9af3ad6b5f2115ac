// Start at login: one XDG autostart entry per executable path.
//
// The entry lives in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart)
// and starts the executable by its quoted full path in the working folder it
// was made from (option W). The program is registered
// exactly while that file exists. All functions run on the main thread; the
// messages go to the log view with LogPrint.
#pragma once

#include <atomic>
#include <string>

// 1 once the entry was found or written, 0 when absent or removed.
extern std::atomic<int> BootState;

// The install items of the window menu, as UpdateInstallMenu leaves them.
struct InstallMenuState {
  const char* uninstall_text;    // "&Uninstall"
  bool uninstall_greyed;         // greyed while BootState is 0
  bool normal_install_checked;   // check mark while BootState is 1
  bool service_install_checked;  // never checked
};
extern InstallMenuState InstallMenu;

// Looks for this executable's entry; leaves BootState alone when there is no
// configuration folder to look in.
void ReadBootState();

// Mode 1 (Normal Install) or 2 (Service Install) adds the entry, 0 (Uninstall)
// removes it; logs the outcome.
void RegisterAtBoot(int mode);

// Brings InstallMenu in line with BootState.
void UpdateInstallMenu();

// The autostart folder, or empty when neither XDG_CONFIG_HOME nor HOME names one.
std::string AutostartFolder();
// The entry file's full path for an executable path started in the current
// working folder, or empty as above. Each executable and folder has its own.
std::string AutostartEntryPath(const std::string& executable);
// The Exec= value for an executable path: the quoted path with the escapes of
// the desktop entry rules.
std::string AutostartExecValue(const std::string& executable);
// The whole Exec= value: the executable with option W naming the working
// folder, so that a login start uses the folder the entry was made from.
std::string AutostartCommand(const std::string& executable, const std::string& folder);

// Test seam: the executable path used instead of /proc/self/exe (empty: the real one).
void SetAutostartExecutable(const std::string& path);
// Puts BootState, InstallMenu and the seam back to their start state.
void ResetAutostart();
