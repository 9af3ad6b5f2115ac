// status: what a volunteer's working folder holds, read from its files, and
// whether a copy runs there. Nothing is written.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/scheduler.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/settingkeys.h"
#include "files/settings.h"
#include "platform/fileio.h"
#include "server/recordtext.h"
#include "tools/commands.h"
#include "tools/runningcopy.h"

namespace {

using nlohmann::json;

constexpr size_t kLastResults = 10;

std::string Text(const char* key) {
  char value[kSettingTextSize];
  ReadSettingText(key, value, sizeof value);
  return value;
}

// The last lines of a text file, without their line ends.
std::vector<std::string> LastLines(const char* path, size_t count) {
  std::vector<std::string> lines;
  std::string text;
  if (!ReadWholeFile(path, &text)) return lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    lines.push_back(line);
    if (lines.size() > count) lines.erase(lines.begin());
  }
  return lines;
}

json Unit(const std::string& line) {
  json unit = {{"line", line}};
  size_t first = line.find(',');
  size_t second = first == std::string::npos ? first : line.find(',', first + 1);
  size_t third = second == std::string::npos ? second : line.find(',', second + 1);
  if (line.compare(0, 5, "WORK=") == 0 && second != std::string::npos) {
    unit["name"] = line.substr(first + 1, second - first - 1);
    unit["flips"] = atol(line.substr(second + 1, third - second - 1).c_str());
  }
  return unit;
}

std::string Dump(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

}  // namespace

int StatusCommand(int argc, char** argv) {
  std::string folder;
  bool have_folder = false;
  bool as_json = false;
  for (OptionReader options(argc, argv); !options.Done();) {
    if (options.Value("-W", &folder)) {
      have_folder = true;
    } else if (options.Flag("--json")) {
      as_json = true;
    } else {
      return UsageError("status", ArgumentProblem(options));
    }
  }
  if (!EnterCopyFolder("status", have_folder ? folder.c_str() : nullptr)) return kExitFailure;

  json status;
  char cwd[4096];
  status["folder"] = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  std::string answer;
  AskResult asked = AskRunningCopy("status", &answer);
  json copy = asked == kAsked ? json::parse(answer, nullptr, false) : json();
  status["running"] = asked == kAsked || asked == kNotOurs || asked == kNoAnswer;
  if (copy.is_object()) {
    status["run_state"] = copy.value("run_state", "");
    status["title"] = copy.value("title", "");
    status["pid"] = copy.value("pid", 0L);
  }
  status["user"] = {{"name", Text("UserName")},
                    {"team", Text("TeamName")},
                    {"id", ReadSettingInt("UserID")},
                    {"password_set", !Text("Password").empty()}};
  json queue = json::array();
  for (int i = 0, n = QueueCount(); i < n; ++i) {
    if (std::optional<std::string> line = QueueLine(i)) queue.push_back(Unit(*line));
  }
  status["queue"] = queue;
  json outbox = json::array();
  int passwords = 0;
  for (const std::string& line : LastLines("LOG.TXT", kLineFileCapacity)) {
    // A former password waiting to be handed over is never shown.
    if (line.compare(0, 9, "PASSWORD=") == 0) {
      ++passwords;
    } else {
      outbox.push_back(line);
    }
  }
  status["outbox"] = outbox;
  status["outbox_passwords"] = passwords;
  status["last_results"] = LastLines("SOLUTION.TXT", kLastResults);
  LoadLastConnection();
  char last[40];
  FormatPackedTime(LastConnection(), last, sizeof last);
  status["last_call"] = std::string(last) == "-" ? "" : std::string(last) + " UTC";
  int ranges = ReadSettingInt("Ranges");
  status["next_call"] = ranges > 0 && 2 * static_cast<int>(queue.size()) <= ranges
                            ? "as soon as a copy runs: the queue is low"
                            : "within 24 hours of the last call";

  if (as_json) {
    printf("%s\n", Dump(status).c_str());
    return kExitOk;
  }
  printf("Folder:      %s\n", status["folder"].get<std::string>().c_str());
  if (copy.is_object()) {
    printf("Running:     yes (pid %ld), %s: %s\n", status["pid"].get<long>(),
           status["run_state"].get<std::string>().c_str(), status["title"].get<std::string>().c_str());
  } else {
    printf("Running:     %s\n", status["running"].get<bool>() ? "yes, by another user" : "no");
  }
  printf("User:        %s, team %s, ID %d%s\n", Text("UserName").c_str(),
         Text("TeamName").empty() ? "(none)" : Text("TeamName").c_str(), ReadSettingInt("UserID"),
         ReadSettingInt("UserID") == 0 ? " (not registered yet)" : "");
  printf("Queue:       %zu unit%s\n", queue.size(), queue.size() == 1 ? "" : "s");
  for (const json& unit : queue) {
    printf("  %-20s flips %ld\n", unit.value("name", "?").c_str(), unit.value("flips", 0L));
  }
  printf("Outbox:      %zu result%s waiting%s\n", outbox.size(), outbox.size() == 1 ? "" : "s",
         passwords > 0 ? ", and a former password to hand over" : "");
  for (const json& line : outbox) printf("  %s\n", line.get<std::string>().c_str());
  printf("Last results (SOLUTION.TXT):\n");
  for (const json& line : status["last_results"]) printf("  %s\n", line.get<std::string>().c_str());
  printf("Last call:   %s\n", status["last_call"].get<std::string>().empty()
                                  ? "never"
                                  : status["last_call"].get<std::string>().c_str());
  printf("Next call:   %s\n", status["next_call"].get<std::string>().c_str());
  return kExitOk;
}
