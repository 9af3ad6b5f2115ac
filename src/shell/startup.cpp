// Start-up and shutdown of the program.
#include "shell/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "client/scheduler.h"
#include "compute/placement.h"
#include "compute/worker.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/settingkeys.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/instancelock.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "protocol/signature.h"
#include "search/parallel.h"
#include "search/search.h"
#include "search/workunit.h"
#include "server/listener.h"
#include "shell/autostart.h"
#include "shell/commands.h"
#include "shell/control.h"
#include "shell/mainloop.h"
#include "shell/wiring.h"
#include "status/statuspage.h"
#include "view/frontend.h"
#include "view/logview.h"
#include "view/quitting.h"
#include "view/title.h"

ShellSettings Shell;
ShowState InitialShowState = kShowNormal;

ShowState InitialWindowState() { return InitialShowState; }

namespace {

bool g_register_at_first_start = true;
int32_t g_current_key = 0;

}  // namespace

int EnterDefaultWorkingFolder() {
  std::string executable = ExecutablePath();
  size_t slash = executable.rfind('/');
  if (slash != std::string::npos) {
    std::string folder = slash == 0 ? std::string("/") : executable.substr(0, slash);
    if (IsWritableFolder(folder) && chdir(folder.c_str()) == 0) return 0;
  }
  // An installed program's folder is not writable: use the user's data folder.
  std::string data = DataHomeFolder();
  if (data.empty()) return -1;
  data += "/revstack";
  if (MakeFolders(data) != 0 || chdir(data.c_str()) != 0) return -1;
  return 0;
}

std::vector<std::string> ScanCommandLine(const char* text) {
  std::vector<std::string> folders;
  if (text == nullptr) return folders;
  const char* p = text;
  while (*p == '/' || *p == '-') {
    char letter = p[1];
    if (letter == '\0') break;
    p += 2;
    if (letter == 'W' || letter == 'w') {
      while (*p == ' ') ++p;
      const char* start;
      const char* end;
      if (*p == '"') {
        start = ++p;
        while (*p != '\0' && *p != '"') ++p;
        end = p;
        if (*p == '"') ++p;
      } else {
        start = p;
        while (*p != '\0' && *p != ' ') ++p;
        end = p;
      }
      folders.emplace_back(start, static_cast<size_t>(end - start));
    }
    while (*p == ' ') ++p;
  }
  return folders;
}

std::string UnusableCommandLineFolder(const char* text, std::string* reason) {
  char saved[PATH_MAX];
  if (getcwd(saved, sizeof saved) == nullptr) saved[0] = '\0';
  EnterDefaultWorkingFolder();
  std::string unusable;
  for (const std::string& folder : ScanCommandLine(text)) {
    if (chdir(folder.c_str()) != 0) {
      if (reason != nullptr) *reason = strerror(errno);
      unusable = folder.empty() ? std::string("\"\"") : folder;
      break;
    }
  }
  if (saved[0] != '\0' && chdir(saved) != 0) {
    // The folder we came from went away: the start-up enters its own anyway.
  }
  return unusable;
}

std::string UnwritableWorkingFile(std::string* reason) {
  // A file can be replaced where the folder takes new ones, and rewritten in
  // place where it exists and may be written.
  if (access(".", W_OK | X_OK) == 0) return std::string();
  const int folder_error = errno;
  for (const char* name : {"REVSTACK.INI", "FLIPWORK.INI", "LOG.TXT", "SOLUTION.TXT"}) {
    if (access(name, W_OK) == 0) continue;
    if (reason != nullptr) *reason = strerror(errno == ENOENT ? folder_error : errno);
    return name;
  }
  return std::string();
}

void ApplyCommandLine(const char* text) {
  for (const std::string& folder : ScanCommandLine(text)) {
    // A folder that cannot be entered is ignored: the working folder stays.
    if (chdir(folder.c_str()) != 0) continue;
  }
}

namespace {

// "-W", "/w" and the like: an option letter W with nothing after it.
bool IsOptionW(const char* arg, bool bare) {
  if ((arg[0] != '/' && arg[0] != '-') || (arg[1] != 'W' && arg[1] != 'w')) return false;
  return bare ? arg[2] == '\0' : arg[2] != '\0';
}

}  // namespace

int TakeOptionW(int argc, char* const* argv, int* i, std::vector<std::string>* words, std::string* error) {
  const char* arg = argv[*i];
  if (!IsOptionW(arg, true) && !IsOptionW(arg, false)) return 0;
  words->push_back(arg);
  if (arg[2] == '\0') {
    if (*i + 1 >= argc) {
      *error = std::string("option ") + arg + " needs a folder";
      return 2;
    }
    words->push_back(argv[++*i]);
  }
  return 1;
}

std::string JoinArguments(int argc, char* const* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) text += ' ';
    const char* arg = argv[i];
    if (strchr(arg, ' ') != nullptr) {
      // A folder written onto its option ("-W/a b", what the shell leaves of
      // -W"/a b") is quoted after the letter, or the scan would end at it.
      bool folder_follows = i > 0 && IsOptionW(argv[i - 1], true);
      if (!folder_follows && IsOptionW(arg, false)) {
        text.append(arg, 2);
        arg += 2;
      }
      text += '"';
      text += arg;
      text += '"';
    } else {
      text += arg;
    }
  }
  return text;
}

int32_t InstanceKey(const char* path) {
  uint32_t key = 0;
  for (const char* p = path; *p != '\0'; ++p) {
    int32_t code = static_cast<int8_t>(static_cast<unsigned char>(*p));
    key = key * 17u + static_cast<uint32_t>(code);
  }
  return static_cast<int32_t>(key);
}

int PollInstanceLock() {
  int requests = AcceptInstanceRequests();
  if (requests > 0) UiShowMainWindow();
  return requests;
}

void ReadShellSettings() {
  ReadSettingText("UserName", Shell.UserName, sizeof(Shell.UserName));
  ReadSettingText("UserEmailAddr", Shell.UserEmailAddr, sizeof(Shell.UserEmailAddr));
  ReadSettingText("TeamName", Shell.TeamName, sizeof(Shell.TeamName));
  ReadSettingText("Password", Shell.Password, sizeof(Shell.Password));
  Shell.Server = ReadSettingInt("Server");
  ProcessorCount = ReadSettingInt("Cpus");
  Shell.Ranges = ReadSettingInt("Ranges");
  CpuNumber = ReadSettingInt("CpuNumber");
  Shell.DisplayFrequency = ReadSettingInt("DisplayFrequency");
  Shell.DisplayDepth = ReadSettingInt("DisplayDepth");
  Priority = ReadSettingInt("Priority");
  SetSearchThreads(ReadSettingInt("Threads"));
  Shell.HideIcon = ReadSettingInt("HideIcon");
  TrayIcon = ReadSettingInt("TrayIcon");
  Shell.AutoInstall = ReadSettingInt("AutoInstall");
  Shell.Left = ReadSettingInt("Left");
  Shell.Top = ReadSettingInt("Top");
  Shell.Right = ReadSettingInt("Right");
  Shell.Bottom = ReadSettingInt("Bottom");
}

int StartUpBegin(const char* command_line) {
  EnterDefaultWorkingFolder();
  ApplyCommandLine(command_line);
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof(folder)) == nullptr) folder[0] = '\0';
  g_current_key = InstanceKey(folder);
  int lock = CreateInstanceLock();
  if (lock == kLockFailed) return kStartFailed;
  if (lock == kLockHeld) {
    ActivateFirstCopy();
    return kStartSecondCopy;
  }
  // Computing threads are created by a thread at this normal level, whoever
  // starts computing (the connection thread and the ticker run lower).
  StartThreadSpawner();
  // Both front ends answer revstack-tool status and ctl; a copy whose socket
  // could not be made runs without (the front end may say so: ControlFd()).
  OpenControl();
  return kStartRunning;
}

void StartUpSettings() {
  InstallProgramHooks();
  ReadShellSettings();
  // Once, so that a value used other than written is no surprise later.
  for (const std::string& note : SettingNotes()) LogPrint(note.c_str());
  if (QueueCount() >= 1) {
    InitialShowState = (Shell.HideIcon != 0 || TrayIcon != 0) ? kShowHidden : kShowMinimised;
    PostCommand(kCmdContinue);
  } else {
    InitialShowState = kShowNormal;
  }
}

void StartUpServices() {
  if (TrayIcon != 0) TrayAdd(WorkerRunning != 0);
  ShellMenu.tray_icon_checked = TrayIcon != 0;
  ShellMenu.no_icon_checked = Shell.HideIcon != 0;
  ReadBootState();
  // The fast search's path is measured once (a few milliseconds) here,
  // before any thread computes or calls out.
  MeasuredFastPath();
  BuildSignatureTable();
  LoadLastConnection();
  if (Shell.Server != 0) {
    StartServer();
    StartStatusPage();
  }
  if (Shell.AutoInstall != 0) {
    StartConnectionThread();
  } else {
    Shell.AutoInstall = 1;
    if (BootState == 0 && g_register_at_first_start) RegisterAtBoot(1);
    // A processor chosen before the first start (one copy per core) stays;
    // only an absent choice takes the count of processors.
    CountProcessors(HasSetting("CpuNumber"));
    SetSettingInt("AutoInstall", 1);
    SetSettingInt("CpuId", CpuNumber);
    PostCommand(kCmdUserInformation);
  }
  UpdateInstallMenu();
  UiMenuChanged();
}

void StartUpFinish() {
  StartUpSettings();
  StartUpServices();
}

void SetRegisterAtFirstStart(bool on) { g_register_at_first_start = on; }

void SaveWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  SetSettingInt("Left", left);
  SetSettingInt("Top", top);
  SetSettingInt("Right", right);
  SetSettingInt("Bottom", bottom);
}

void PrepareExit() {
  // Exit comes here without a close request: the same checkpoint first.
  Quitting = 1;
  CheckpointAndHalt(kCloseCheckpointWaitMs);
  int32_t left, top, right, bottom;
  if (UiWindowRect(&left, &top, &right, &bottom)) SaveWindowRect(left, top, right, bottom);
  if (TrayIcon != 0) TrayDelete();
  UiForgetWindow();
  WaitForWorker();
}

void FinishExit() {
  // The line files are freed only once no thread can read them: the ticker,
  // the connection thread and the coordinator's threads all read settings
  // and the queue while they wind down. One that does not end in time keeps
  // the files until the process ends.
  if (Shell.Server != 0) {
    StopStatusPage();
    StopServer();
  }
  for (int i = 0; i < 300 && (ConnectionThreadRunning() || TickerRunning != 0); ++i) SleepMs(10);
  if (!ConnectionThreadRunning() && TickerRunning == 0) FreeLineFiles();
  CloseControl();
  CloseInstanceLock();
}

int32_t CurrentInstanceKey() { return g_current_key; }

void ResetStartup() {
  memset(&Shell, 0, sizeof(Shell));
  InitialShowState = kShowNormal;
  CloseControl();
  CloseInstanceLock();
  g_current_key = 0;
  SetActivationDelay(750);
  g_register_at_first_start = true;
}
