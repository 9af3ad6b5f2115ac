// Start at login through an XDG autostart entry.
#include "shell/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "view/logview.h"
#include "view/title.h"

std::atomic<int> BootState{0};
InstallMenuState InstallMenu = {"&Uninstall", true, false, false};

namespace {

// Guards g_executable_override, which SetAutostartExecutable writes and ExecutableForEntry reads.
std::mutex g_seam_lock;
std::string g_executable_override;

// The working folder the entry is made from and starts the program in.
std::string WorkingFolder() {
  char folder[PATH_MAX];
  // When getcwd fails the folder is empty, and the entry's name and its command are then built
  // from the empty text.
  return getcwd(folder, sizeof folder) != nullptr ? std::string(folder) : std::string();
}

std::string ExecutableForEntry() {
  {
    // The inner block drops the lock before ExecutablePath is called; the override is returned as
    // a copy made under the lock.
    std::lock_guard<std::mutex> hold(g_seam_lock);
    if (!g_executable_override.empty()) return g_executable_override;
  }
  return ExecutablePath();
}

bool EntryExists(const std::string& entry) {
  struct stat st;
  // lstat does not follow links, so a symbolic link with a missing target still counts as an
  // entry. This matches unlink in RegisterAtBoot, which removes the link itself.
  return lstat(entry.c_str(), &st) == 0;
}

// Writes the entry through a temporary file so a crash never leaves half of it.
int WriteEntry(const std::string& entry, const std::string& executable) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      std::string(kProgramTitle) +
      "\n"
      "Comment=Revstack volunteer computing\n"
      "Exec=" +
      AutostartCommand(executable, WorkingFolder()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return ReplaceFile(entry.c_str(), ".tmp", text.data(), text.size(), 0666) ? 0 : -1;
}

}  // namespace

std::string AutostartFolder() {
  std::string config = ConfigHomeFolder();
  return config.empty() ? config : config + "/autostart";
}

// The name depends on the current working folder as well as on the argument. ReadBootState and
// RegisterAtBoot find an earlier entry only from the same folder with the same executable, so the
// folder must be final before either is called.
std::string AutostartEntryPath(const std::string& executable) {
  std::string folder = AutostartFolder();
  if (folder.empty()) return folder;
  // FNV-1a over the path and the working folder: every executable and
  // folder gets a name of its own.
  uint64_t hash = 14695981039346656037ull;
  // The newline marks where the path ends: without it /a with folder /b/c and /a/b with folder /c
  // would hash the same text.
  for (unsigned char c : executable + '\n' + WorkingFolder()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[64];
  snprintf(name, sizeof(name), "/revstack-%016llx.desktop", static_cast<unsigned long long>(hash));
  return folder + name;
}

std::string AutostartExecValue(const std::string& executable) {
  // Inside the quotes " ` $ and \ are escaped, % doubles as it is a field code;
  // then the string rules of the file escape every backslash once more.
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    // The path /a$b first becomes "/a\$b" with its quotes, and the second pass turns that into
    // "/a\\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // This pass must come second, as it has to double the backslashes that the quoting added as well
  // as those from the path: one backslash in a path ends up as four.
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string AutostartCommand(const std::string& executable, const std::string& folder) {
  return AutostartExecValue(executable) + " -W " + AutostartExecValue(folder);
}

void ReadBootState() {
  std::string executable = ExecutableForEntry();
  std::string entry = AutostartEntryPath(executable);
  if (entry.empty() || executable.empty()) return;
  BootState = EntryExists(entry) ? 1 : 0;
}

void RegisterAtBoot(int mode) {
  std::string executable = ExecutableForEntry();
  std::string entry = AutostartEntryPath(executable);
  if (entry.empty() || executable.empty()) return;
  if (EntryExists(entry)) {
    if (mode != 0) return;
    if (unlink(entry.c_str()) != 0) {
      LogPrint("Can't write registry value.\n");
      return;
    }
    BootState = 0;
    LogPrint((std::string(kProgramTitle) + " is now disabled at boot\n").c_str());
    LogPrint("You can enable this by clicking on Options/Install\n");
    return;
  }
  if (mode != 1 && mode != 2) return;
  if (MakeFolders(AutostartFolder()) != 0) {
    LogPrint("Can't create registry key.\n");
    return;
  }
  if (WriteEntry(entry, executable) != 0) {
    LogPrint("Can't write registry value.\n");
    return;
  }
  BootState = 1;
  LogPrint(
      (std::string(kProgramTitle) + " will start automatically the next time you'll restart your computer\n")
          .c_str());
  LogPrint("You can disable this by clicking on Options/Uninstall\n");
}

void UpdateInstallMenu() {
  InstallMenu.uninstall_text = "&Uninstall";
  InstallMenu.uninstall_greyed = BootState == 0;
  InstallMenu.normal_install_checked = BootState == 1;
  InstallMenu.service_install_checked = false;
}

void SetAutostartExecutable(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_seam_lock);
  g_executable_override = path;
}

void ResetAutostart() {
  BootState = 0;
  InstallMenu = {"&Uninstall", true, false, false};
  SetAutostartExecutable(std::string());
}
