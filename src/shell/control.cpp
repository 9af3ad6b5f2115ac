#include "shell/control.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "client/scheduler.h"
#include "files/queue.h"
#include "platform/localsocket.h"
#include "server/listener.h"
#include "shell/commands.h"
#include "shell/mainloop.h"
#include "shell/startup.h"
#include "util/digits.h"
#include "view/logview.h"
#include "view/menus.h"
#include "view/title.h"

namespace {

using nlohmann::json;

int g_control_fd = -1;

constexpr size_t kRequestMax = 256;
constexpr int kRequestWaitMs = 1000;
constexpr int kServerWaitMs = 5000;

// Texts from the coordinator or the files are bytes of no fixed encoding:
// a byte that is not UTF-8 shows as U+FFFD.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json Refusal(const std::string& why) { return json{{"ok", false}, {"error", why}}; }

// "WORK=number,name,flips,..." as its three first fields.
json QueueEntry(const std::string& line) {
  json entry = {{"line", line}};
  if (line.compare(0, 5, "WORK=") != 0) return entry;
  size_t first = line.find(',', 5);
  size_t second = first == std::string::npos ? first : line.find(',', first + 1);
  size_t third = second == std::string::npos ? second : line.find(',', second + 1);
  entry["number"] = atol(line.substr(5, first - 5).c_str());
  if (first != std::string::npos) entry["name"] = line.substr(first + 1, second - first - 1);
  if (second != std::string::npos) entry["flips"] = atol(line.substr(second + 1, third - second - 1).c_str());
  return entry;
}

json Status() {
  ShellView view;
  GetShellView(&view);
  const char* state = view.run_number == kCmdContinue           ? "idle"
                      : view.run_text == std::string(kStopText) ? "running"
                                                                : "stopping";
  json queue = json::array();
  for (int i = 0, n = QueueCount(); i < n; ++i) {
    std::optional<std::string> line = QueueLine(i);
    if (line) queue.push_back(QueueEntry(*line));
  }
  json outbox = json::array();
  if (std::optional<std::string> result = OutboxResult()) outbox.push_back(*result);
  LogSnapshot snap;
  LogCopyStore(&snap);
  json log = json::array();
  for (int slot = kLogSlots - 1; slot >= 1; --slot) {
    if (static_cast<uint64_t>(slot) <= snap.completed) log.push_back(snap.slots[slot]);
  }
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) folder[0] = '\0';
  return json{{"ok", true},          {"folder", folder},      {"pid", static_cast<long>(getpid())},
              {"title", view.title}, {"run_state", state},    {"coordinator", Shell.Server != 0},
              {"queue", queue},      {"outbox_next", outbox}, {"log", log}};
}

// "release 12" → 12; false for anything but digits.
bool IndexOf(const std::string& word, int32_t* index) {
  const DigitRun run = ReadDigitRun(word.c_str());
  if (run.digits == 0 || run.digits > 9 || static_cast<size_t>(run.digits) != word.size()) return false;
  *index = static_cast<int32_t>(run.value);
  return true;
}

json ServerChange(int request, int32_t index) {
  if (Shell.Server == 0) return Refusal("this copy is not a coordinator");
  int result = AskServer(request, index, kServerWaitMs);
  if (result == kServerNotRunning) return Refusal("the coordinator does not answer");
  if (result == kServerDone) return Refusal("the unit is done: a done unit is withdrawn, not released");
  if (result < 0) {
    return Refusal(request == kServerReload ? "REVSTACK.BIN no longer extends the work table"
                                            : "no such unit, or it could not be written");
  }
  json answer = {{"ok", true}};
  if (request == kServerReload) answer["added"] = result;
  return answer;
}

}  // namespace

std::string ControlSocketName() { return "REVSTACK.CTL"; }

bool OpenControl() {
  if (g_control_fd >= 0) return true;
  g_control_fd = ListenLocal(ControlSocketName());
  return g_control_fd >= 0;
}

int ControlFd() { return g_control_fd; }

std::string ControlReply(const std::string& request) {
  std::string verb = request;
  std::string argument;
  size_t blank = request.find(' ');
  if (blank != std::string::npos) {
    verb = request.substr(0, blank);
    argument = request.substr(blank + 1);
  }
  json answer;
  int32_t index = 0;
  if (verb == "status" && argument.empty()) {
    answer = Status();
  } else if (verb == "stop" && argument.empty()) {
    DispatchCommand(kCmdStop);
    answer = {{"ok", true}};
  } else if (verb == "continue" && argument.empty()) {
    DispatchCommand(kCmdContinue);
    answer = {{"ok", true}};
  } else if (verb == "update" && argument.empty()) {
    // Asked for: no wait of an earlier failure holds it back.
    CallCoordinatorNow();
    StartConnectionThread();
    answer = {{"ok", true}};
  } else if (verb == "quit" && argument.empty()) {
    // Carried out by the main loop once the answer is on its way.
    PostCommand(kCmdExit);
    answer = {{"ok", true}};
  } else if (verb == "reload" && argument.empty()) {
    answer = ServerChange(kServerReload, 0);
  } else if ((verb == "release" || verb == "withdraw") && IndexOf(argument, &index)) {
    answer = ServerChange(verb == "release" ? kServerRelease : kServerWithdraw, index);
  } else {
    answer = Refusal("unknown request");
  }
  return Dump(answer);
}

void AnswerControl() {
  if (g_control_fd < 0) return;
  for (int peer; (peer = AcceptLocal(g_control_fd)) >= 0;) {
    // The socket file is the owner's alone; only our own user may look or
    // command all the same.
    std::string request;
    if (PeerUid(peer) == static_cast<long>(getuid()) &&
        ReadLocalLine(peer, kRequestMax, kRequestWaitMs, &request)) {
      WriteLocal(peer, ControlReply(request) + "\n");
    }
    close(peer);
  }
}

void CloseControl() {
  if (g_control_fd >= 0) {
    close(g_control_fd);
    unlink(ControlSocketName().c_str());
  }
  g_control_fd = -1;
}
