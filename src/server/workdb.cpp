#include "server/workdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "files/settings.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "protocol/framing.h"
#include "server/users.h"
#include "view/logview.h"

namespace {

// The database: the file's image and the first free record.
struct WorkDatabase {
  char FileName[64] = "";
  std::vector<WorkRecord> Records;
  int32_t FirstFree = 0;
  char WorkLine[1024] = "";
  bool Loaded = false;  // the file was read as a database
  // Units freed because the volunteer they were handed to left, by that
  // volunteer, until anyone claims them: its summary still completes them,
  // since a volunteer that did queue the unit reports it before it confirms.
  std::unordered_map<int32_t, int32_t> ReleasedFrom;
};
WorkDatabase g_db;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits as a 32-bit number that wraps, and moves p past it.
int32_t ReadDigits(const char*& p) { return ReadNumber(p, &p); }

// The table's file follows the table; a failed write is shown, and the
// table stays authoritative.
void ReportWriteFailure(const char* name, int error) {
  char message[200];
  snprintf(message, sizeof message, "Server: cannot write %s: %s\n", name, strerror(error));
  LogPrint(message);
}

bool WriteAt(const void* data, size_t size, off_t offset) {
  if (g_db.FileName[0] == '\0') return false;
  // Never created here: a missing file stays missing.
  if (WriteFileAt(g_db.FileName, data, size, offset)) return true;
  ReportWriteFailure(g_db.FileName, errno);
  return false;
}

// The whole table through a temporary file, so a failed rewrite leaves the
// old file whole; the file keeps its mode.
void RewriteTable() {
  if (g_db.FileName[0] == '\0') return;
  struct stat st;
  if (stat(g_db.FileName, &st) != 0) {
    ReportWriteFailure(g_db.FileName, errno);
    return;
  }
  if (!ReplaceFile(g_db.FileName, ".NEW", g_db.Records.data(), g_db.Records.size() * sizeof(WorkRecord),
                   st.st_mode & 07777, true)) {
    ReportWriteFailure(g_db.FileName, errno);
  }
}

int32_t Count() { return static_cast<int32_t>(g_db.Records.size()); }

// The most whole seconds a unit of this user can have taken: the time since
// its registration, plus the second that both clock readings may have cut
// off; false when the record holds no readable registration time (a record
// this coordinator did not register), which leaves the credit unbounded.
bool SecondsSinceRegistration(const UserRecord& user, uint32_t* seconds) {
  const uint32_t from = user.Created, to = GetPackedTime();
  int64_t days = 0;
  if (!PackedDayDistance(from, to, &days) || PackedHour(from) > 23 || PackedMinute(from) > 59 ||
      PackedSecond(from) > 59) {
    return false;
  }
  auto daySeconds = [](uint32_t t) {
    return static_cast<int64_t>(PackedHour(t)) * 3600 + PackedMinute(t) * 60 + PackedSecond(t);
  };
  const int64_t elapsed = days * 86400 + daySeconds(to) - daySeconds(from) + 1;
  *seconds = elapsed <= 0 ? 0u : elapsed >= 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(elapsed);
  return true;
}

// Replays the flips of a solution line (" %d" per flip, after the ")") on
// every record named exactly `name`; true when one of them ends sorted after
// exactly `stated` flips.
bool SolutionHolds(const char* name, size_t nameLength, const char* flips, int32_t stated) {
  if (stated < 0) return false;
  for (const WorkRecord& rec : g_db.Records) {
    if (ProblemNameLength(rec) != nameLength || memcmp(rec.ProblemName, name, nameLength) != 0) continue;
    uint8_t work[100];
    const int size = PermutationSize(rec);
    memcpy(work, rec.Permutation, static_cast<size_t>(size));
    const char* p = flips;
    int32_t done = 0;
    bool valid = true;
    while (*p != '\0') {
      if (*p != ' ' || !IsDigit(p[1])) {
        valid = false;
        break;
      }
      ++p;
      uint32_t length = 0;
      while (IsDigit(*p)) {
        length = length * 10u + static_cast<uint32_t>(*p++ - '0');
        if (length > 100u) length = 101u;  // no flip is longer than a stack
      }
      if (length < 1u || length > static_cast<uint32_t>(size) || done == stated) {
        valid = false;
        break;
      }
      for (uint32_t i = 0, j = length - 1; i < j; ++i, --j) {
        uint8_t t = work[i];
        work[i] = work[j];
        work[j] = t;
      }
      ++done;
    }
    if (!valid || done != stated) continue;
    bool sorted = true;
    for (int i = 0; i < size; ++i) {
      if (work[i] != i + 1) {
        sorted = false;
        break;
      }
    }
    if (sorted) return true;
  }
  return false;
}

}  // namespace

bool AppendTextFile(const char* name, const char* text, unsigned mode) {
  if (AppendCrLf(name, text, static_cast<mode_t>(mode))) return true;
  ReportWriteFailure(name, errno);
  return false;
}

int PermutationSize(const WorkRecord& rec) {
  int n = 0;
  while (n < 100 && rec.Permutation[n] != 0) ++n;
  return n;
}

size_t ProblemNameLength(const WorkRecord& rec) { return strnlen(rec.ProblemName, sizeof rec.ProblemName); }

bool WorkDatabaseLoaded() { return g_db.Loaded; }

void LoadWorkDatabase() {
  g_db.Records.clear();
  g_db.ReleasedFrom.clear();
  g_db.FirstFree = 0;
  g_db.FileName[0] = '\0';
  g_db.Loaded = false;
  int fd = open(kWorkFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogPrint("Cannot serve: no work file\n");
  } else {
    snprintf(g_db.FileName, sizeof g_db.FileName, "%s", kWorkFile);
    std::vector<char> image;
    char chunk[65536];
    bool failed = false;
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      image.insert(image.end(), chunk, chunk + n);
    }
    close(fd);
    if (failed || image.size() % sizeof(WorkRecord) != 0) {
      LogPrint("Bad database file\n");
    } else {
      g_db.Records.resize(image.size() / sizeof(WorkRecord));
      if (!image.empty()) memcpy(g_db.Records.data(), image.data(), image.size());
      FindFirstFree();
      g_db.Loaded = true;
    }
  }
  LoadUsers();
}

void FindFirstFree() {
  int32_t n = Count();
  int32_t i = 0;
  while (i < n && g_db.Records[static_cast<size_t>(i)].Owner != 0) ++i;
  g_db.FirstFree = i;
}

bool ClaimWork(int32_t index, int32_t user, bool done) {
  if (index < 0 || index >= Count()) return false;
  WorkRecord& rec = g_db.Records[static_cast<size_t>(index)];
  if (rec.Owner < 0) return false;
  if (rec.Owner != 0 && rec.Owner != user) return false;
  // A unit the user already holds is renewed whatever the count: otherwise a
  // volunteer holding ten could never confirm any of them.
  if (!done && rec.Owner != user) {
    int held = 0;
    for (const WorkRecord& r : g_db.Records) {
      if (r.Owner == user) ++held;
    }
    if (held >= kMaxHeldUnits) return false;
  }
  rec.ClaimTime = GetPackedTime();
  rec.Owner = done ? static_cast<int32_t>(static_cast<uint32_t>(user) | 0x80000000u) : user;
  WriteAt(&rec, 8, static_cast<off_t>(index) * static_cast<off_t>(sizeof(WorkRecord)));
  g_db.ReleasedFrom.erase(index);
  FindFirstFree();
  return true;
}

bool ReleaseWork(int32_t index, int32_t user) {
  if (index < 0 || index >= Count() || user <= 0) return false;
  WorkRecord& rec = g_db.Records[static_cast<size_t>(index)];
  if (rec.Owner != user) return false;
  rec.Owner = 0;
  WriteAt(&rec, 8, static_cast<off_t>(index) * static_cast<off_t>(sizeof(WorkRecord)));
  g_db.ReleasedFrom[index] = user;
  FindFirstFree();
  return true;
}

const char* FormatWork(int32_t index) {
  char* out = g_db.WorkLine;
  const size_t size = sizeof g_db.WorkLine;
  out[0] = '\0';
  const WorkRecord* rec = WorkAt(index);
  if (!rec) return out;
  // Names without a NUL in their field are read no further than the field.
  int len = snprintf(out, size, "WORK=%u,%.*s,%u", static_cast<unsigned>(index),
                     static_cast<int>(ProblemNameLength(*rec)), rec->ProblemName,
                     static_cast<unsigned>(rec->FlipCount));
  const int n = PermutationSize(*rec);
  for (int i = 0; i < n && len > 0 && static_cast<size_t>(len) < size; ++i) {
    len += snprintf(out + len, size - static_cast<size_t>(len), ",%u",
                    static_cast<unsigned>(rec->Permutation[i]));
  }
  return out;
}

bool ConfirmWork(const char* work, int32_t user) {
  if (strncmp(work, "WORK=", 5) != 0) return false;
  const char* p = work + 5;
  return ClaimWork(ReadDigits(p), user, false);
}

int RecordResult(const char* text, int32_t user) {
  char stamp[25];
  FormatCtime(WallTime(), stamp);
  // The line is cut to 1024 bytes, line end included, whatever the volunteer sent.
  char line[1024];
  snprintf(line, sizeof line - 1, "%s, %d: %s", stamp, user, text);
  strcat(line, "\n");
  AppendTextFile(kWorkDoneFile, line, 0666);

  if (text[0] == '>') {
    const char* p = text + 1;
    if (*p == '(') ++p;
    const int32_t flips = ReadDigits(p);
    if (*p == ',') ++p;
    const char* nameStart = p;
    while (*p != '\0' && *p != ')') ++p;
    const size_t fullLength = static_cast<size_t>(p - nameStart);
    char name[256];
    const size_t nameLength = fullLength < sizeof name - 1 ? fullLength : sizeof name - 1;
    memcpy(name, nameStart, nameLength);
    name[nameLength] = '\0';
    // Only a solution that really sorts one of the family's units may lower
    // the family: a forged line would otherwise spoil every free unit of it.
    if (*p != ')' || fullLength != nameLength || !SolutionHolds(name, nameLength, p + 1, flips)) return 0;
    name[strcspn(name, "-/")] = '\0';
    LowerFlipCounts(flips, name);
    return 0;
  }
  if (IsDigit(text[0])) {
    const char* p = text;
    const int32_t number = ReadDigits(p);
    // Only the volunteer that holds the unit completes it: a summary for a
    // free unit, or anyone else's, is logged above and earns nothing.
    const WorkRecord* rec = WorkAt(number);
    auto released = g_db.ReleasedFrom.find(number);
    const bool held = user > 0 && rec != nullptr &&
                      (rec->Owner == user ||
                       (rec->Owner == 0 && released != g_db.ReleasedFrom.end() && released->second == user));
    if (held) ClaimWork(number, user, true);
    const char* open = strchr(p, '(');
    if (!open || open[1] == '\0') return -987;
    if (!held) return 0;
    const char* q = open + 1;
    const uint32_t ms = static_cast<uint32_t>(ReadDigits(q));
    if (UserRecord* u = FindUser(user)) {
      uint32_t earned = (ms + 999u) / 1000u;
      uint32_t bound = 0;
      // No unit takes longer than the volunteer has existed.
      if (SecondsSinceRegistration(*u, &bound) && earned > bound) {
        if (GetSettingInt("Verbose", 0) != 0) {
          char note[128];
          snprintf(note, sizeof note, "Server: summary of unit %d claims %u s, credited %u s\n", number,
                   earned, bound);
          LogPrint(note);
        }
        earned = bound;
      }
      u->Credit += earned;
      SaveUser(user);
    }
    return 0;
  }
  return -988;
}

void LowerFlipCounts(int32_t flips, const char* family) {
  const size_t familyLength = strlen(family);
  if (familyLength == 0 || g_db.Records.empty()) return;
  bool changed = false;
  for (WorkRecord& rec : g_db.Records) {
    if (rec.Owner != 0 || static_cast<int32_t>(rec.FlipCount) <= flips) continue;
    if (familyLength > sizeof rec.ProblemName || memcmp(rec.ProblemName, family, familyLength) != 0) continue;
    rec.FlipCount = static_cast<uint8_t>(static_cast<uint32_t>(flips) & 0xFFu);
    changed = true;
  }
  if (changed) RewriteTable();
}

void ComputeStatistics() {
  const uint32_t now = GetPackedTime();
  // Held units per owner; a map, since a prepared file may name any owner.
  std::unordered_map<int32_t, int> held;
  bool changed = false;
  for (WorkRecord& rec : g_db.Records) {
    if (rec.Owner > 0) {
      int64_t age = 0;
      int& count = held[rec.Owner];
      // The age counts real calendar days; a date that is none frees the unit.
      if (!PackedDayDistance(rec.ClaimTime, now, &age) || age > 3 || age < 0 || count >= kMaxHeldUnits) {
        rec.Owner = 0;
        changed = true;
      } else {
        ++count;
      }
    } else if (rec.Owner == 0) {
      if (memcmp(rec.ProblemName, "QVX", 3) == 0 || memcmp(rec.ProblemName, "IK-1", 4) == 0) {
        rec.Owner = -1;
        changed = true;
      }
    }
  }
  if (changed) {
    RewriteTable();
    FindFirstFree();
  }
}

void ReleaseWorkDatabase() {
  g_db.Records.clear();
  g_db.ReleasedFrom.clear();
  g_db.Records.shrink_to_fit();
  g_db.FirstFree = 0;
  g_db.FileName[0] = '\0';
  g_db.WorkLine[0] = '\0';
}

int32_t WorkCount() { return Count(); }
int32_t WorkFirstFree() { return g_db.FirstFree; }

WorkRecord* WorkAt(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  return &g_db.Records[static_cast<size_t>(index)];
}

int32_t LoadAppendedWork() {
  if (!g_db.Loaded) return -1;
  int fd = open(g_db.FileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size % static_cast<off_t>(sizeof(WorkRecord)) != 0) {
    close(fd);
    return -1;
  }
  size_t total = static_cast<size_t>(st.st_size) / sizeof(WorkRecord);
  size_t known = g_db.Records.size();
  if (total < known) {
    close(fd);
    return -1;
  }
  std::vector<WorkRecord> added(total - known);
  size_t bytes = added.size() * sizeof(WorkRecord);
  size_t done = 0;
  char* p = reinterpret_cast<char*>(added.data());
  while (done < bytes) {
    ssize_t n = pread(fd, p + done, bytes - done, static_cast<off_t>(known * sizeof(WorkRecord) + done));
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  // Only records after the known ones are taken: the table in memory stays
  // authoritative for those.
  g_db.Records.insert(g_db.Records.end(), added.begin(), added.end());
  FindFirstFree();
  return static_cast<int32_t>(added.size());
}

bool SetWorkOwner(int32_t index, int32_t owner) {
  if (index < 0 || index >= Count()) return false;
  WorkRecord& rec = g_db.Records[static_cast<size_t>(index)];
  WorkRecord changed = rec;
  changed.Owner = owner;
  changed.ClaimTime = owner == 0 ? 0 : GetPackedTime();
  if (!WriteAt(&changed, 8, static_cast<off_t>(index) * static_cast<off_t>(sizeof(WorkRecord)))) return false;
  rec = changed;
  FindFirstFree();
  return true;
}
