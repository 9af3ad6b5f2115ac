// revstackd: the program without a window, for servers and headless
// volunteers. The log goes to standard output; SIGINT and SIGTERM close it as
// the window's close box would.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "daemon/console.h"
#include "files/settings.h"
#include "shell/autostart.h"
#include "shell/commands.h"
#include "shell/mainloop.h"
#include "shell/startup.h"
#include "view/frontend.h"

namespace {

const char kUsage[] =
    "Usage: revstackd [options] [-W folder]\n"
    "  -W folder          working folder, a full path (quote it when it holds blanks)\n"
    "  --set KEY=VALUE    write a setting to REVSTACK.INI before it is read\n"
    "  --user-name=NAME   the same as --set UserName=NAME\n"
    "  --email=ADDRESS    --set UserEmailAddr=ADDRESS\n"
    "  --team=NAME        --set TeamName=NAME\n"
    "  --password=TEXT    --set Password=TEXT (visible to other users: prefer the file)\n"
    "  --ranges=N         --set Ranges=N\n"
    "  --server-host=HOST --set ServerHost=HOST\n"
    "  --server-port=PORT --set ServerPort=PORT\n"
    "  --exit-when-done   end once the queue is empty, every result is delivered\n"
    "                     and the coordinator offers no more work\n"
    "  --install          start this program at login, then end\n"
    "  --uninstall        no longer start it at login, then end\n"
    "  --help             this text\n";

struct Options {
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> rest;  // the program's own command line (option W)
  bool exit_when_done = false;
  int boot_command = 0;
};

const struct {
  const char* option;
  const char* key;
} kAliases[] = {
    {"--user-name=", "UserName"},     {"--email=", "UserEmailAddr"}, {"--team=", "TeamName"},
    {"--password=", "Password"},      {"--ranges=", "Ranges"},       {"--server-host=", "ServerHost"},
    {"--server-port=", "ServerPort"},
};

// A setting line is one line: a key or value holding a line end would add a
// line of its own to the file.
bool SettingIsSound(const std::string& key, const std::string& value) {
  if (key.empty() || key.find_first_of("=\r\n") != std::string::npos) return false;
  return value.find_first_of("\r\n") == std::string::npos && key.size() + value.size() < 1000;
}

// 0 when the arguments were understood, else 2 (after a message).
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      options->rest.push_back(arg);
      continue;
    }
    std::string key, value;
    bool is_setting = false;
    if (arg == "--set" || arg.rfind("--set=", 0) == 0) {
      std::string pair;
      if (arg == "--set") {
        if (i + 1 >= argc) {
          fprintf(stderr, "revstackd: --set needs KEY=VALUE\n");
          return 2;
        }
        pair = argv[++i];
      } else {
        pair = arg.substr(6);
      }
      size_t equals = pair.find('=');
      if (equals == std::string::npos) {
        fprintf(stderr, "revstackd: --set needs KEY=VALUE\n");
        return 2;
      }
      key = pair.substr(0, equals);
      value = pair.substr(equals + 1);
      is_setting = true;
    } else {
      for (const auto& alias : kAliases) {
        if (arg.rfind(alias.option, 0) == 0) {
          key = alias.key;
          value = arg.substr(strlen(alias.option));
          is_setting = true;
        }
      }
    }
    if (is_setting) {
      if (!SettingIsSound(key, value)) {
        fprintf(stderr, "revstackd: unusable setting %s\n", ConsoleSafe(key.c_str()).c_str());
        return 2;
      }
      options->settings.emplace_back(key, value);
    } else if (arg == "--exit-when-done") {
      options->exit_when_done = true;
    } else if (arg == "--install") {
      options->boot_command = kCmdNormalInstall;
    } else if (arg == "--uninstall") {
      options->boot_command = kCmdUninstall;
    } else if (arg == "--help") {
      fputs(kUsage, stdout);
      exit(0);
    } else {
      fprintf(stderr, "revstackd: unknown option %s\n%s", ConsoleSafe(arg.c_str()).c_str(), kUsage);
      return 2;
    }
  }
  return 0;
}

// With no dialog to show, User Information takes the details as the settings
// (and the options) left them, as its OK button would.
void AcceptUserInformation() {
  std::string name = Shell.UserName;
  std::string mail = Shell.UserEmailAddr;
  std::string team = Shell.TeamName;
  std::string password = Shell.Password;
  UserInformationOk(name.c_str(), mail.c_str(), team.c_str(), password.c_str(), Shell.Ranges);
}

void ShowBox(const char* caption, const char* text) { ConsoleLine(std::string(caption) + ": " + text); }

int BlockCloseSignals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGTERM);
  // Blocked before any thread exists, so every thread inherits the mask and
  // the signals arrive only through the descriptor.
  if (pthread_sigmask(SIG_BLOCK, set, nullptr) != 0) return -1;
  return signalfd(-1, set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (ParseOptions(argc, argv, &options) != 0) return 2;
  signal(SIGPIPE, SIG_IGN);  // a closed standard output must not end the program

  static FrontEnd front = {};
  FillConsoleFrontEnd(&front);
  front.user_information = AcceptUserInformation;
  front.message_box = ShowBox;
  InstallFrontEnd(&front);

  if (options.boot_command != 0) {
    ReadBootState();
    DispatchCommand(options.boot_command);
    return 0;
  }

  sigset_t close_signals;
  int signal_fd = BlockCloseSignals(&close_signals);
  if (signal_fd < 0) {
    perror("revstackd: signalfd");
    return 1;
  }

  std::vector<char*> rest;
  for (std::string& arg : options.rest) rest.push_back(arg.data());
  std::string command_line = JoinArguments(static_cast<int>(rest.size()), rest.data());
  int start = StartUpBegin(command_line.c_str());
  if (start == kStartSecondCopy) {
    fprintf(stderr, "revstackd: another copy runs in this folder; it was asked to show itself\n");
    return 0;
  }
  if (start == kStartFailed) {
    fprintf(stderr, "revstackd: cannot create the single-instance lock\n");
    return 0;
  }
  for (const auto& setting : options.settings) SetSetting(setting.first.c_str(), setting.second.c_str());
  StartUpFinish();

  // The message loop: posted commands first, then signals, the second copy's
  // knock, and the end of the work.
  for (;;) {
    RunPostedCommands();
    if (MainLoopShouldEnd()) break;
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {InstanceLockFd(), POLLIN, 0}};
    int ready = poll(fds, InstanceLockFd() >= 0 ? 2 : 1, 100);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      if (read(signal_fd, &info, sizeof(info)) > 0) {
        // The close request, then the orderly end.
        RequestClose();
        PrepareExit();
        break;
      }
    }
    if (ready > 0 && InstanceLockFd() >= 0 && (fds[1].revents & POLLIN) != 0) AnswerKnocks();
    if (options.exit_when_done && AllWorkDone()) {
      PrepareExit();
      break;
    }
  }
  FinishExit();
  close(signal_fd);
  // End without running destructors under a thread that may still be winding
  // down (FinishExit waits for them only so long).
  fflush(stdout);
  _exit(0);
}
