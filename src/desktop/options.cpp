#include "desktop/options.h"

#include <cstring>

#include "shell/startup.h"

const char kDesktopUsage[] =
    "Usage: revstack [options] [-W folder]\n"
    "Revstack in a window: a volunteer that computes in the background and\n"
    "shows its log, with a tray icon; with Server=1 also the coordinator.\n"
    "\n"
    "  -W folder   working folder, a full path (quote it when it holds blanks);\n"
    "              default the program's folder, or ~/.local/share/revstack\n"
    "              when that is not writable\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "\n"
    "Qt's own options (-platform, -display, -style, -session, ...) are taken\n"
    "as Qt takes them. Without a display the program ends at once: revstackd\n"
    "is the same program without a window.\n"
    "\n"
    "Exit status: 0 after an orderly end or when another copy runs in the\n"
    "folder (its window is brought to the front); 1 without a display; 2 for\n"
    "a usage error.\n";

namespace {

// The toolkit's options, with one dash or two; those marked take the next
// argument (or one attached with "=").
const struct {
  const char* name;
  bool takes_value;
} kToolkitOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"display", true},
    {"geometry", true},        {"style", true},
    {"stylesheet", true},      {"session", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"widgetcount", false},    {"sync", false},
    {"nograb", false},         {"dograb", false},
};

// The toolkit option that arg names, or nullptr; *needs_next when its value
// is the next argument, else *value is the attached one.
const char* ToolkitOption(const std::string& arg, bool* needs_next, std::string* value) {
  if (arg.size() < 2 || arg[0] != '-') return nullptr;
  std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
  size_t equals = name.find('=');
  bool attached = equals != std::string::npos;
  if (attached) {
    *value = name.substr(equals + 1);
    name.resize(equals);
  }
  for (const auto& option : kToolkitOptions) {
    if (name != option.name) continue;
    if (attached && !option.takes_value) return nullptr;
    *needs_next = option.takes_value && !attached;
    return option.name;
  }
  return nullptr;
}

}  // namespace

int ParseDesktopOptions(int argc, char** argv, DesktopOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      options->help = true;
      continue;
    }
    if (arg == "--version") {
      options->version = true;
      continue;
    }
    bool needs_next = false;
    std::string value;
    if (const char* name = ToolkitOption(arg, &needs_next, &value)) {
      if (needs_next) {
        if (++i >= argc) {
          *error = "option " + arg + " needs a value";
          return 2;
        }
        value = argv[i];
      }
      if (strcmp(name, "platform") == 0) options->platform = value;
      if (strcmp(name, "display") == 0) options->display = value;
      continue;
    }
    if (int w = TakeOptionW(argc, argv, &i, &options->rest, error)) {
      if (w == 2) return 2;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
    } else {
      *error = "unexpected argument " + arg;
    }
    return 2;
  }
  return 0;
}
