// The commands of the menus and keys.
#include "shell/commands.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "client/scheduler.h"
#include "compute/placement.h"
#include "compute/worker.h"
#include "files/queue.h"
#include "files/results.h"
#include "files/settingkeys.h"
#include "files/settings.h"
#include "shell/autostart.h"
#include "shell/startup.h"
#include "util/fields.h"
#include "view/frontend.h"
#include "view/quitting.h"
#include "view/title.h"

ShellMenuState ShellMenu = {false, false};
std::atomic<int> QuitPosted{0};

const char* const kNoIconWarning =
    "WARNING: It is recommended that you create a shortcut to Revstack.exe and "
    "define a shortcut key.  If you do not do this you will be unable to activate "
    "Revstack once you minimize it.";

namespace {

std::mutex g_posted_lock;
std::deque<int> g_posted;  // guarded by posted_lock

void SetMenuMarks() {
  ShellMenu.tray_icon_checked = TrayIcon != 0;
  ShellMenu.no_icon_checked = Shell.HideIcon != 0;
  UiMenuChanged();
}

// The Status box stops listing results once its text is this long.
constexpr size_t kStatusResultsMax = 3600;

// The dialog's text fields hold at most 254 characters.
constexpr size_t kDialogTextMax = 254;

// "User:" with the name, mail and team that are filled in, for the results log.
void RecordUserLine() {
  if (Shell.UserName[0] == '\0' && Shell.UserEmailAddr[0] == '\0' && Shell.TeamName[0] == '\0') return;
  std::string line = "User:";
  if (Shell.UserName[0] != '\0') line += std::string(" Name ") + Shell.UserName;
  if (Shell.UserEmailAddr[0] != '\0') line += std::string(" Mail ") + Shell.UserEmailAddr;
  if (Shell.TeamName[0] != '\0') line += std::string(" Team ") + Shell.TeamName;
  line += "\n";
  AppendResults(line.c_str());
}

void ToggleTrayIcon() {
  TrayIcon = TrayIcon == 0 ? 1 : 0;
  if (TrayIcon != 0) {
    Shell.HideIcon = 0;
    if (Quitting == 0) TrayAdd(WorkerRunning != 0);
  } else {
    TrayDelete();
  }
  SetMenuMarks();
  SetSettingInt("HideIcon", Shell.HideIcon);
  SetSettingInt("TrayIcon", TrayIcon);
}

void ToggleNoIcon() {
  Shell.HideIcon = Shell.HideIcon == 0 ? 1 : 0;
  if (Shell.HideIcon != 0) {
    if (TrayIcon != 0) TrayDelete();
    TrayIcon = 0;
    UiMessageBox("Warning", kNoIconWarning);
  }
  SetMenuMarks();
  SetSettingInt("HideIcon", Shell.HideIcon);
  SetSettingInt("TrayIcon", TrayIcon);
}

}  // namespace

void DispatchCommand(int command) {
  switch (command) {
    case kCmdUserInformation:
      // The connection thread stores the password it makes for a volunteer
      // that had none: the dialog shows that one.
      if (Shell.Password[0] == '\0') ReadSettingText("Password", Shell.Password, sizeof(Shell.Password));
      UiUserInformation();
      RecordUserLine();
      break;
    case kCmdStatus:
      UiMessageBox("Status", BuildStatusText().c_str());
      break;
    case kCmdContinue:
      StartComputation();
      break;
    case kCmdStop:
      HaltComputation();
      break;
    case kCmdPreferences:
      UiPreferences();
      Shell.DisplayFrequency = StoreSettingInt("DisplayFrequency", Shell.DisplayFrequency);
      Shell.DisplayDepth = StoreSettingInt("DisplayDepth", Shell.DisplayDepth);
      break;
    case kCmdTrayIcon:
      ToggleTrayIcon();
      break;
    case kCmdNoIcon:
      ToggleNoIcon();
      break;
    case kCmdExit:
      PrepareExit();
      QuitPosted = 1;
      break;
    case kCmdPriority:
      UiSetPriority();
      Priority = StoreSettingInt("Priority", Priority.load());
      PlaceComputingThreads();
      break;
    case kCmdAbout:
      UiAbout();
      break;
    case kCmdCoordinator:
      UiCoordinator();
      break;
    case kCmdCallNow:
      // As revstack-tool ctl update: whatever wait a failed call had set.
      CallCoordinatorNow();
      StartConnectionThread();
      break;
    case kCmdNormalInstall:
    case kCmdServiceInstall:
    case kCmdUninstall:
      RegisterAtBoot(command == kCmdUninstall ? 0 : (command == kCmdNormalInstall ? 1 : 2));
      UpdateInstallMenu();
      UiMenuChanged();
      break;
    default:
      break;
  }
}

void PostCommand(int command) {
  std::lock_guard<std::mutex> hold(g_posted_lock);
  g_posted.push_back(command);
}

bool TakePostedCommand(int* command) {
  std::lock_guard<std::mutex> hold(g_posted_lock);
  if (g_posted.empty()) return false;
  *command = g_posted.front();
  g_posted.pop_front();
  return true;
}

void ChangePassword(const char* password) {
  char fresh[256];
  CopyField(fresh, kDialogTextMax + 1, password);
  // The coordinator must see the password it holds before it takes the new
  // one: the one in memory, or before the settings are read (a headless
  // start with --password=) or when the connection thread made one, the
  // stored one.
  char former[kSettingTextSize];
  if (Shell.Password[0] != '\0') {
    CopyField(former, kDialogTextMax + 1, Shell.Password);
  } else {
    ReadSettingText("Password", former, sizeof former);
  }
  if (strcmp(fresh, former) != 0 && former[0] != '\0') {
    std::string line = std::string("PASSWORD=") + former;
    OutboxAdd(line.c_str());
  }
  SetSetting("Password", fresh);
  memcpy(Shell.Password, fresh, sizeof(fresh));
}

void UserInformationOk(const char* name, const char* mail, const char* team, const char* password,
                       int64_t ranges) {
  CopyField(Shell.UserName, kDialogTextMax + 1, name);
  CopyField(Shell.UserEmailAddr, kDialogTextMax + 1, mail);
  CopyField(Shell.TeamName, kDialogTextMax + 1, team);
  SetSetting("UserName", Shell.UserName);
  SetSetting("UserEmailAddr", Shell.UserEmailAddr);
  SetSetting("TeamName", Shell.TeamName);
  ChangePassword(password);
  Shell.Ranges = StoreSettingInt("Ranges", ranges);
  // The user asked for it: no wait after an earlier failed call holds it back.
  CallCoordinatorNow();
  StartConnectionThread();
}

std::string UserInformationProblem(const char* name) {
  for (const char* p = name; p != nullptr && *p != '\0'; ++p) {
    if (*p != ' ') return std::string();
  }
  return "Please enter a user name: the coordinator registers you under it.";
}

std::string CoordinatorOk(const char* host, const char* port) {
  std::string name = host != nullptr ? host : "";
  if (name.empty()) return "Please enter the coordinator's host name (or address).";
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      return "The host name \"" + name + "\" holds a blank or a control character.";
    }
  }
  const struct {
    const char* key;
    const char* value;
  } fields[] = {{"ServerHost", host}, {"ServerPort", port != nullptr ? port : ""}};
  for (const auto& field : fields) {
    std::string problem = SettingValueProblem(*FindSettingKey(field.key), field.value);
    if (!problem.empty()) {
      const char* what = strcmp(field.key, "ServerPort") == 0 ? "port" : "host name";
      return std::string("The ") + what + " \"" + field.value + "\" cannot be used (" + problem + ").";
    }
  }
  char before_host[kSettingTextSize];
  ReadSettingText("ServerHost", before_host, sizeof before_host);
  int32_t before_port = ReadSettingInt("ServerPort");
  SetSetting("ServerHost", host);
  SetSetting("ServerPort", port);
  if ((name != before_host || ReadSettingInt("ServerPort") != before_port) && ConnectionThreadRunning()) {
    CallCoordinatorNow();
  }
  return std::string();
}

namespace {

// The queue's part of the Status box.
std::string QueueStatusText() {
  int count = QueueCount();
  if (count <= 0) return "You have no work queued up.";
  char head[80];
  snprintf(head, sizeof(head), "You have %d queued work%s :\n\n", count, count > 1 ? "s" : "");
  std::string text = head;
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> line = QueueLine(i);
    if (!line) {
      if (i == 0) return "You have no work queued up.";
      break;
    }
    if (text.size() < 1800 && line->compare(0, 5, "WORK=") == 0) {
      if (i != 0) text += ", ";
      size_t comma = line->find(',', 5);
      if (comma != std::string::npos) {
        size_t end = line->find(',', comma + 1);
        text += line->substr(comma + 1, end == std::string::npos ? std::string::npos : end - comma - 1);
      }
    }
  }
  return text;
}

}  // namespace

// After the queue, the results waiting in the outbox, one a line, as long as
// the text stays of a size a message box can show.
std::string BuildStatusText() {
  std::string text = QueueStatusText();
  std::vector<std::string> results = OutboxResults();
  if (results.empty()) return text;
  text += "\n\n" + std::to_string(results.size()) +
          (results.size() == 1 ? " result waits" : " results wait") + " to be sent to the coordinator:\n";
  size_t shown = 0;
  for (; shown < results.size() && text.size() < kStatusResultsMax; ++shown) text += "\n" + results[shown];
  if (shown < results.size()) text += "\n(and " + std::to_string(results.size() - shown) + " more)";
  return text;
}

void ResetCommands() {
  ShellMenu = {false, false};
  QuitPosted = 0;
  std::lock_guard<std::mutex> hold(g_posted_lock);
  g_posted.clear();
}

MenuMarks CurrentMenuMarks() {
  MenuMarks marks;
  marks.tray_icon = ShellMenu.tray_icon_checked;
  marks.no_icon = ShellMenu.no_icon_checked;
  marks.normal_install = InstallMenu.normal_install_checked;
  marks.service_install = InstallMenu.service_install_checked;
  marks.uninstall_text = InstallMenu.uninstall_text;
  marks.uninstall_greyed = InstallMenu.uninstall_greyed;
  return marks;
}

bool MinimisedWindowHides(bool tray_available) {
  if (Shell.HideIcon != 0) return true;
  return TrayIcon.load() != 0 && tray_available;
}

bool IsCoordinator() { return Shell.Server != 0; }

WindowRectangle SavedWindowRectangle() { return {Shell.Left, Shell.Top, Shell.Right, Shell.Bottom}; }
