// ctl: commands a running revstack or revstackd through its control socket.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/commands.h"
#include "tools/runningcopy.h"

namespace {

using nlohmann::json;

const char* const kPlainRequests[] = {"status", "stop", "continue", "update", "quit", "reload"};
const char* const kIndexRequests[] = {"release", "withdraw"};

bool Among(const char* word, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(word, list[i]) == 0) return true;
  }
  return false;
}

bool IsIndex(const char* text) {
  if (*text == '\0' || strlen(text) > 9) return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

void PrintStatus(const json& status) {
  printf("Folder:   %s (pid %ld)\n", status.value("folder", "").c_str(), status.value("pid", 0L));
  printf("Title:    %s\n", status.value("title", "").c_str());
  printf("State:    %s%s\n", status.value("run_state", "").c_str(),
         status.value("coordinator", false) ? ", also the coordinator" : "");
  const json queue = status.value("queue", json::array());
  printf("Queue:    %zu unit%s\n", queue.size(), queue.size() == 1 ? "" : "s");
  for (const json& unit : queue) {
    printf("  %-20s flips %ld\n", unit.value("name", "?").c_str(), unit.value("flips", 0L));
  }
  for (const json& line : status.value("outbox_next", json::array()))
    printf("Outbox:   next %s\n", line.is_string() ? line.get<std::string>().c_str() : "");
  printf("Log:\n");
  for (const json& line : status.value("log", json::array()))
    printf("  %s\n", line.is_string() ? line.get<std::string>().c_str() : "");
}

}  // namespace

int CtlCommand(int argc, char** argv) {
  std::string folder;
  bool have_folder = false;
  bool as_json = false;
  std::string request;
  for (OptionReader options(argc, argv); !options.Done();) {
    if (options.Value("-W", &folder)) {
      have_folder = true;
    } else if (options.Flag("--json")) {
      as_json = true;
    } else if (options.Failed() || options.IsOption() || !request.empty()) {
      return UsageError("ctl", ArgumentProblem(options));
    } else if (const std::string word = options.Current();
               Among(word.c_str(), kPlainRequests, std::size(kPlainRequests))) {
      request = options.Operand();
    } else if (Among(word.c_str(), kIndexRequests, std::size(kIndexRequests))) {
      options.Operand();
      if (options.Done()) return UsageError("ctl", word + " needs a unit number");
      const std::string index = options.Operand();
      if (!IsIndex(index.c_str()))
        return UsageError("ctl", word + " needs a unit number (0 to 999999999), not '" + index + "'");
      request = word + " " + index;
    } else {
      return UsageError("ctl", "unknown command '" + word + "'");
    }
  }
  if (request.empty()) return UsageError("ctl", "no command given");
  if (!EnterCopyFolder("ctl", have_folder ? folder.c_str() : nullptr)) return kExitFailure;
  std::string answer;
  switch (AskRunningCopy(request, &answer)) {
    case kAsked:
      break;
    case kNoCopy:
      fprintf(stderr, "revstack-tool ctl: no copy of revstack or revstackd runs in this folder\n");
      return kExitFailure;
    case kNotOurs:
      fprintf(stderr, "revstack-tool ctl: the copy in this folder belongs to another user\n");
      return kExitFailure;
    case kNoAnswer:
      fprintf(stderr, "revstack-tool ctl: the copy did not answer (another user's copy refuses)\n");
      return kExitFailure;
  }
  json reply = json::parse(answer, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    fprintf(stderr, "revstack-tool ctl: the copy's answer is not readable\n");
    return kExitFailure;
  }
  if (as_json) {
    printf("%s\n", answer.c_str());
  } else if (request == "status" && reply.value("ok", false)) {
    PrintStatus(reply);
  } else if (reply.value("ok", false)) {
    if (reply.contains("added")) {
      printf("OK: %ld units added\n", reply.value("added", 0L));
    } else {
      printf("OK\n");
    }
  }
  if (!reply.value("ok", false)) {
    if (!as_json) fprintf(stderr, "revstack-tool ctl: %s\n", reply.value("error", "refused").c_str());
    return kExitFailure;
  }
  return kExitOk;
}
