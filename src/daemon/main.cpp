// revstackd: the program without a window, for servers and headless
// volunteers. The log goes to standard output; SIGINT and SIGTERM close it as
// the window's close box would.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/console.h"
#include "daemon/options.h"
#include "files/settingkeys.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/instancelock.h"
#include "platform/signals.h"
#include "server/listener.h"
#include "shell/autostart.h"
#include "shell/commands.h"
#include "shell/control.h"
#include "shell/mainloop.h"
#include "shell/startup.h"
#include "view/frontend.h"
#include "view/title.h"

namespace {

// With no dialog to show, User Information takes the details as the settings
// (and the options) left them, as its OK button would.
void AcceptUserInformation() {
  std::string name = Shell.UserName;
  std::string mail = Shell.UserEmailAddr;
  std::string team = Shell.TeamName;
  // As stored: the connection thread may have made one since the start.
  char password[kSettingTextSize];
  ReadSettingText("Password", password, sizeof password);
  UserInformationOk(name.c_str(), mail.c_str(), team.c_str(), password, Shell.Ranges);
}

void ShowBox(const char* caption, const char* text) { ConsoleLine(std::string(caption) + ": " + text); }

// The working folder and every setting as the program will use it, so that a
// log (or a service manager's journal) shows what ran. Never the password.
void LogEffectiveSettings() {
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) folder[0] = '\0';
  ConsoleLine(std::string("Working folder: ") + folder);
  std::string line = "Settings:";
  for (const SettingKey* key = SettingKeys(); key->name != nullptr; ++key) {
    std::string value;
    if (key->text) {
      char text[kSettingTextSize];
      ReadSettingText(key->name, text, sizeof text);
      value = text;
      if (strcmp(key->name, "Password") == 0) value = value.empty() ? "(none)" : "(set)";
    } else {
      value = std::to_string(ReadSettingInt(key->name));
    }
    line += std::string(" ") + key->name + "=" + value;
  }
  ConsoleLine(line);
}

// A coordinator that cannot serve must say so to whoever started it: waits
// for the listener's start and false when it could not listen or has no work.
bool CoordinatorStarted() {
  bool work_loaded = false;
  int port = 0;
  for (int i = 0; i < 1000 && (port = ServerStartResult(&work_loaded)) == 0; ++i) SleepMs(10);
  if (port < 0) {
    fprintf(stderr, "revstackd: the coordinator cannot listen (see the log above)\n");
    return false;
  }
  if (port > 0 && !work_loaded) {
    fprintf(stderr, "revstackd: the coordinator has no usable work file REVSTACK.BIN\n");
    return false;
  }
  return port > 0;
}

void EndNow(int signal_fd, int code) {
  FinishExit();
  if (signal_fd >= 0) close(signal_fd);
  // End without running destructors under a thread that may still be winding
  // down (FinishExit waits for them only so long).
  FlushConsole(2000);
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  DaemonOptions options;
  std::string error;
  if (ParseDaemonOptions(argc, argv, &options, &error) != 0) {
    // The message, the usage line, and where the help is.
    const char* usage_end = strchr(kDaemonUsage, '\n');
    fprintf(stderr, "revstackd: %s\n%.*s\nTry 'revstackd --help'.\n", ConsoleSafe(error.c_str()).c_str(),
            static_cast<int>(usage_end - kDaemonUsage), kDaemonUsage);
    return 2;
  }
  if (options.help) {
    fputs(kDaemonUsage, stdout);
    printf(
        "\nSettings of REVSTACK.INI, one KEY=VALUE a line (the key's letter case does not\n"
        "matter; a value outside its bounds is used as the nearest bound):\n%s",
        SettingKeysHelp().c_str());
    return 0;
  }
  if (options.version) {
    printf("revstackd (Revstack) %s\n", kProgramVersion);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);  // a closed standard output must not end the program

  std::vector<char*> rest;
  for (std::string& arg : options.rest) rest.push_back(arg.data());
  std::string command_line = JoinArguments(static_cast<int>(rest.size()), rest.data());
  std::string reason;
  std::string unusable = UnusableCommandLineFolder(command_line.c_str(), &reason);
  if (!unusable.empty()) {
    fprintf(stderr, "revstackd: cannot enter the working folder %s: %s\n",
            ConsoleSafe(unusable.c_str()).c_str(), reason.c_str());
    return 1;
  }

  static FrontEnd front = {};
  FillConsoleFrontEnd(&front);
  front.user_information = AcceptUserInformation;
  front.message_box = ShowBox;
  InstallFrontEnd(&front);

  if (options.boot_command != 0) {
    // The entry starts the program in the folder it was made from.
    EnterDefaultWorkingFolder();
    ApplyCommandLine(command_line.c_str());
    ReadBootState();
    DispatchCommand(options.boot_command);
    FlushConsole(2000);
    return 0;
  }

  int signal_fd = BlockCloseSignals();
  if (signal_fd < 0) {
    perror("revstackd: signalfd");
    return 1;
  }

  int start = StartUpBegin(command_line.c_str());
  // A start that is refused fails, so that a service manager sees it.
  if (start == kStartSecondCopy) {
    fprintf(stderr, "revstackd: another copy runs in this folder; it was asked to show itself\n");
    return 1;
  }
  if (start == kStartFailed) {
    fprintf(stderr, "revstackd: cannot take the lock %s of the working folder: %s\n", kLockFile,
            InstanceLockError() == EPERM ? "it belongs to another user" : strerror(InstanceLockError()));
    return 1;
  }
  // Said once, before anything is written or anyone is called.
  std::string unwritable = UnwritableWorkingFile(&reason);
  if (!unwritable.empty()) {
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) folder[0] = '\0';
    fprintf(stderr, "revstackd: cannot write %s in the working folder %s: %s\n", unwritable.c_str(),
            ConsoleSafe(folder).c_str(), reason.c_str());
    EndNow(signal_fd, 1);
  }
  if (ControlFd() < 0) {
    fprintf(stderr, "revstackd: no control socket (revstack-tool ctl will not reach this copy)\n");
  }
  for (const auto& setting : options.settings) {
    // A new password is changed as User Information changes it, so that the
    // coordinator still sees the former one first.
    if (strcmp(setting.first.c_str(), "Password") == 0) {
      ChangePassword(setting.second.c_str());
    } else {
      SetSetting(setting.first.c_str(), setting.second.c_str());
    }
  }
  LogEffectiveSettings();
  // A headless copy starts at boot through its service unit, not at a
  // desktop login; --install still registers it.
  SetRegisterAtFirstStart(false);
  StartUpFinish();
  if (Shell.Server != 0 && !CoordinatorStarted()) {
    RequestClose();
    PrepareExit();
    EndNow(signal_fd, 1);
  }

  int exit_code = 0;
  // The message loop: posted commands first, then signals, the second copy's
  // knock, and the end of the work.
  for (;;) {
    RunPostedCommands();
    if (MainLoopShouldEnd()) break;
    // A descriptor of -1 is ignored by poll.
    pollfd fds[3] = {{signal_fd, POLLIN, 0}, {InstanceLockFd(), POLLIN, 0}, {ControlFd(), POLLIN, 0}};
    int ready = poll(fds, 3, 100);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      const CloseSignal signal = ReadCloseSignal(signal_fd);
      if (signal != CloseSignal::kNone) {
        if (signal == CloseSignal::kReload) {
          if (Shell.Server != 0) ConsoleLine("SIGHUP: " + ControlReply("reload"));
          continue;
        }
        // The close request, then the orderly end.
        RequestClose();
        PrepareExit();
        break;
      }
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) AnswerKnocks();
    if (ready > 0 && (fds[2].revents & POLLIN) != 0) AnswerControl();
    if (options.exit_when_done && AllWorkDone()) {
      PrepareExit();
      break;
    }
    if (options.exit_when_done && CallsGivenUp()) {
      ConsoleLine("revstackd: the coordinator could not be reached; giving up");
      exit_code = 1;
      PrepareExit();
      break;
    }
  }
  EndNow(signal_fd, exit_code);
}
