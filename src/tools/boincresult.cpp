#include "tools/boincresult.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fileio.h"
#include "platform/instancelock.h"
#include "platform/random.h"
#include "search/replay.h"
#include "server/users.h"
#include "server/workdb.h"
#include "util/digits.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of 1 to 9 digits (no number here needs more), moved past.
bool Digits(const char*& p, int32_t* value) {
  const DigitRun run = ReadDigitRun(p);
  if (run.digits == 0 || run.digits > 9) return false;
  *value = static_cast<int32_t>(run.value);
  p = run.end;
  return true;
}

bool Literal(const char*& p, const char* text) {
  const size_t n = strlen(text);
  if (strncmp(p, text, n) != 0) return false;
  p += n;
  return true;
}

// "N: k solutions found in X nodes", exactly.
bool ParseSummary(const std::string& line, ResultUnit* unit) {
  const char* p = line.c_str();
  if (!Digits(p, &unit->work_number) || !Literal(p, ": ") || !Digits(p, &unit->solutions) ||
      !Literal(p, " solutions found in "))
    return false;
  const DigitRun nodes = ReadDigitRun(p);
  if (nodes.digits == 0 || nodes.beyond64) return false;
  p = nodes.end;
  return Literal(p, " nodes") && *p == '\0';
}

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

}  // namespace

bool ReadCanonicalResult(const char* path, std::string* text, std::vector<ResultUnit>* units,
                         std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::string("cannot read ") + path + ": " + strerror(errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  if (text->size() > kMaxResultBytes) {
    *error = std::string(path) + " is larger than a result can be";
    return false;
  }
  if (text->empty() || text->back() != '\n') {
    *error = std::string(path) + " does not end with a summary line";
    return false;
  }
  ResultUnit unit;
  size_t start = 0;
  for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text->substr(start, end - start);
    if (line.size() > 1 && line[0] == '>') {
      unit.lines.push_back(line);
    } else if (!line.empty() && IsDigit(line[0]) && ParseSummary(line, &unit)) {
      unit.summary = line;
      units->push_back(std::move(unit));
      unit = ResultUnit();
    } else {
      *error = std::string(path) + ": not a line of a result: " + line.substr(0, 80);
      return false;
    }
  }
  if (!unit.lines.empty() || units->empty()) {
    *error = std::string(path) + " does not end with a summary line";
    return false;
  }
  return true;
}

bool CheckResultUnit(const ResultUnit& unit, std::string* error) {
  const WorkRecord* rec = WorkAt(unit.work_number);
  const std::string who = "unit " + std::to_string(unit.work_number);
  if (rec == nullptr) return Fail(error, who + " is not in the work database");
  const std::string name(rec->ProblemName, ProblemNameLength(*rec));
  if (unit.solutions != static_cast<int32_t>(unit.lines.size()))
    return Fail(error, who + ": the summary counts " + std::to_string(unit.solutions) +
                           " solutions, the result holds " + std::to_string(unit.lines.size()));
  int32_t limit = rec->FlipCount;
  for (const std::string& line : unit.lines) {
    const char* p = line.c_str() + 1;
    int32_t stated = 0;
    if (!Literal(p, "(") || !Digits(p, &stated) || !Literal(p, ",") || !Literal(p, name.c_str()) ||
        !Literal(p, ")"))
      return Fail(error, who + " (" + name + "): not a result line of the unit: " + line.substr(0, 80));
    if (stated >= limit)
      return Fail(error, who + ": a solution of " + std::to_string(stated) + " flips is not below " +
                             std::to_string(limit));
    FlipReplay replay(rec->Permutation, PermutationSize(*rec));
    int32_t flips = 0;
    int32_t length = 0;
    while (*p == ' ' && Digits(++p, &length)) {
      if (!replay.Flip(length)) break;
      ++flips;
    }
    if (*p != '\0' || flips != stated || !replay.Sorted())
      return Fail(error,
                  who + ": a solution does not sort the stack in " + std::to_string(stated) + " flips");
    limit = stated;
  }
  return true;
}

bool OpenCoordinatorFolder(const char* tool, const char* folder, int wait_seconds) {
  if (folder != nullptr && chdir(folder) != 0) {
    fprintf(stderr, "revstack-tool %s: cannot enter %s: %s\n", tool, folder, strerror(errno));
    return false;
  }
  char path[PATH_MAX];
  if (getcwd(path, sizeof path) == nullptr) {
    fprintf(stderr, "revstack-tool %s: cannot tell the working folder: %s\n", tool, strerror(errno));
    return false;
  }
  // The coordinator keeps these files in memory and rewrites them: while it
  // (or another of these commands) runs in the folder, wait for it.
  int lock = CreateInstanceLock();
  for (int waited = 0; lock == kLockHeld && waited < wait_seconds * 10; ++waited) {
    usleep(100000);
    lock = CreateInstanceLock();
  }
  if (lock != kLockAcquired) {
    fprintf(stderr, "revstack-tool %s: %s in %s\n", tool,
            lock == kLockHeld ? "a coordinator or another command runs" : "cannot take the folder's lock",
            path);
    return false;
  }
  LoadWorkDatabase();
  if (!WorkDatabaseLoaded()) {
    fprintf(stderr, "revstack-tool %s: no work database %s in %s\n", tool, kWorkFile, path);
    return false;
  }
  return true;
}

int32_t BoincAccount(bool create) {
  {
    std::ifstream in(kBoincAccountFile);
    long id = 0;
    if (in >> id && id > 0 && id < UserCount()) return static_cast<int32_t>(id);
  }
  if (!create) return 0;
  const std::string password = RandomText(kPasswordAlphabet, sizeof(UserRecord{}.Pass) - 1);
  if (password.empty()) return 0;
  const int32_t id = NewUser();
  UserRecord* rec = id > 0 ? FindUser(id) : nullptr;
  if (rec == nullptr) return 0;
  UserRecord account = *rec;
  memcpy(account.Pass, password.c_str(), password.size() + 1);
  snprintf(account.User, sizeof account.User, "BOINC");
  snprintf(account.Team, sizeof account.Team, "BOINC");
  const std::string text = std::to_string(id) + "\n";
  if (!StoreUser(id, account) || !ReplaceFile(kBoincAccountFile, ".NEW", text.data(), text.size(), 0644))
    return 0;
  return id;
}
