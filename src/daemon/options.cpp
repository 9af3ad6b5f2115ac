#include "daemon/options.h"

#include <cstring>

#include "files/settingkeys.h"
#include "shell/startup.h"
#include "util/options.h"
#include "view/menus.h"

const char kDaemonUsage[] =
    "Usage: revstackd [options] [-W folder]\n"
    "Revstack without a window: a volunteer, or with Server=1 the coordinator.\n"
    "\n"
    "  -W folder          working folder, a full path (quote it when it holds blanks)\n"
    "  --set KEY=VALUE    write a setting to REVSTACK.INI before it is read; the key's\n"
    "                     letter case does not matter\n"
    "  --user-name=NAME   the same as --set UserName=NAME\n"
    "  --email=ADDRESS    --set UserEmailAddr=ADDRESS\n"
    "  --team=NAME        --set TeamName=NAME\n"
    "  --password=TEXT    --set Password=TEXT (visible to other users: prefer the file)\n"
    "  --ranges=N         --set Ranges=N\n"
    "  --server-host=HOST --set ServerHost=HOST\n"
    "  --server-port=PORT --set ServerPort=PORT\n"
    "  --threads=N        --set Threads=N: search each unit on N threads (0: every\n"
    "                     processor this program may use; 1: one, bound to CpuNumber)\n"
    "  --exit-when-done   end once the queue is empty, every result is delivered\n"
    "                     and the coordinator offers no more work\n"
    "  --install          start this program at login (in this working folder), then end\n"
    "  --uninstall        no longer start it at login, then end\n"
    "  -h, --help         this text\n"
    "  --version          the program's version\n"
    "An option's value may also follow it as the next argument (--ranges 4).\n"
    "\n"
    "Exit status: 0 after an orderly end (SIGTERM, SIGINT, --exit-when-done);\n"
    "1 when it cannot run (another copy runs in the folder, a folder it cannot\n"
    "enter or write, a coordinator that cannot listen or has no work file, no\n"
    "coordinator reached by --exit-when-done); 2 for a usage error.\n";

namespace {

const struct {
  const char* option;
  const char* key;
} kAliases[] = {
    {"--user-name", "UserName"},     {"--email", "UserEmailAddr"}, {"--team", "TeamName"},
    {"--password", "Password"},      {"--ranges", "Ranges"},       {"--server-host", "ServerHost"},
    {"--server-port", "ServerPort"}, {"--threads", "Threads"},
};

// Checks one setting and stores it with the key's own spelling.
int AddSetting(const std::string& key, const std::string& value, DaemonOptions* options, std::string* error) {
  // A setting line is one line: a key or value holding a line end would add
  // a line of its own to the file.
  if (key.empty() || key.find_first_of("=\r\n") != std::string::npos ||
      value.find_first_of("\r\n") != std::string::npos || key.size() + value.size() >= 1000) {
    *error = "unusable setting " + key;
    return 2;
  }
  const SettingKey* entry = FindSettingKey(key.c_str());
  if (entry == nullptr) {
    *error = "unknown setting " + key;
    return 2;
  }
  std::string problem = SettingValueProblem(*entry, value.c_str());
  if (!problem.empty()) {
    *error = "bad value for " + std::string(entry->name) + ": " + value + " (" + problem + ")";
    return 2;
  }
  options->settings.emplace_back(entry->name, value);
  return 0;
}

}  // namespace

int ParseDaemonOptions(int argc, char** argv, DaemonOptions* options, std::string* error) {
  OptionReader reader(argc, argv, 1);
  while (!reader.Done()) {
    int i = reader.Index();
    if (int w = TakeOptionW(argc, argv, &i, &options->rest, error)) {
      if (w == 2) return 2;
      reader.MoveTo(i + 1);
      continue;
    }
    std::string value;
    bool alias = false;
    for (const auto& a : kAliases) {
      if (reader.Value(a.option, &value)) {
        if (AddSetting(a.key, value, options, error) != 0) return 2;
        alias = true;
        break;
      }
    }
    if (alias) continue;
    if (reader.Flag("-h") || reader.Flag("--help")) {
      options->help = true;
    } else if (reader.Flag("--version")) {
      options->version = true;
    } else if (reader.Flag("--exit-when-done")) {
      options->exit_when_done = true;
    } else if (reader.Flag("--install")) {
      options->boot_command = kCmdNormalInstall;
    } else if (reader.Flag("--uninstall")) {
      options->boot_command = kCmdUninstall;
    } else if (reader.Value("--set", &value)) {
      size_t equals = value.find('=');
      if (equals == std::string::npos) {
        *error = "--set needs KEY=VALUE";
        return 2;
      }
      if (AddSetting(value.substr(0, equals), value.substr(equals + 1), options, error) != 0) return 2;
    } else if (reader.Failed()) {
      *error = reader.Error() == "option '--set' needs a value" ? "--set needs KEY=VALUE" : reader.Error();
      return 2;
    } else {
      const std::string arg = reader.Current();
      *error =
          (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') ? "unknown option " : "unexpected argument ") +
          arg;
      return 2;
    }
  }
  return 0;
}
