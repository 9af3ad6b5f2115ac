#include "server/workdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "files/settingkeys.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "protocol/errors.h"
#include "search/replay.h"
#include "server/users.h"
#include "server/writefailures.h"
#include "util/digits.h"
#include "view/logview.h"

namespace {

// The database: the file's image, the first free record and what the
// owners' index keeps, so that no claim needs to scan the table: how many
// records each owner value has (a user's held units), and which records are
// free, one bit each, with a bit per 64 of them telling whether any of those
// is free, so that the next free record is found in a few words.
struct WorkDatabase {
  char file_name[64] = "";
  std::vector<WorkRecord> records;
  int32_t FirstFree = 0;
  std::unordered_map<int32_t, int32_t> owner_counts;  // only counts above 0
  std::vector<uint64_t> free_bits;                    // bit i % 64 of word i / 64: record i is free
  std::vector<uint64_t> free_words;                   // bit w % 64 of word w / 64: free_bits[w] != 0
  char work_line[1024] = "";
  bool loaded = false;  // the file was read as a database
  // Units freed because the volunteer they were handed to left, by that
  // volunteer, until anyone claims them: its summary still completes them,
  // since a volunteer that did queue the unit reports it before it confirms.
  std::unordered_map<int32_t, int32_t> released_from;
};
WorkDatabase g_db;

// What bounds a summary's credit, kept in memory only: a summary earns no
// more than the time since its unit was handed to its user (for a unit
// handed before the load, the time since the load), and a user no more in all
// than the time its held units were held, counted unit by unit.
struct CreditBounds {
  time_t loaded_at = 0;
  std::unordered_map<int32_t, time_t> handed_at;  // unit -> when its user claimed it
  struct Allowance {
    time_t since = 0;  // counted up to here
    int64_t seconds = 0;
  };
  std::unordered_map<int32_t, Allowance> allowance;  // by user
};
CreditBounds g_credit;

// Adds the user's held units times the time since the last count; called
// before every change of what the user holds.
CreditBounds::Allowance& CountAllowance(int32_t user) {
  CreditBounds::Allowance& a = g_credit.allowance[user];
  const time_t now = WallTime();
  if (a.since == 0) a.since = g_credit.loaded_at;
  // A unit freed when its volunteer left still counts: that volunteer may
  // have queued it, and its summary completes it.
  int64_t held = HeldUnits(user);
  for (const auto& [unit, from] : g_db.released_from) held += from == user;
  if (held > kMaxHeldUnits) held = kMaxHeldUnits;
  if (now > a.since) a.seconds += held * (now - a.since);
  a.since = now;
  return a;
}

// The credit of a summary as the bounds allow it.
uint32_t BoundCredit(int32_t index, int32_t user, uint32_t earned) {
  auto handed = g_credit.handed_at.find(index);
  const time_t from = handed != g_credit.handed_at.end() ? handed->second : g_credit.loaded_at;
  // The second that rounding the claimed milliseconds up may add.
  const int64_t since_handed = WallTime() - from + 1;
  CreditBounds::Allowance& a = CountAllowance(user);
  int64_t bound = since_handed < a.seconds + 1 ? since_handed : a.seconds + 1;
  if (bound < 0) bound = 0;
  return static_cast<int64_t>(earned) > bound ? static_cast<uint32_t>(bound) : earned;
}

// A credit given is taken from the user's allowance.
void SpendAllowance(int32_t index, int32_t user, uint32_t credit) {
  CreditBounds::Allowance& a = g_credit.allowance[user];
  // The second of rounding a summary may take is owed, not given again.
  a.seconds -= credit;
  g_credit.handed_at.erase(index);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t Count() { return static_cast<int32_t>(g_db.records.size()); }

void CountOwner(int32_t owner, int32_t delta) {
  auto it = g_db.owner_counts.try_emplace(owner, 0).first;
  it->second += delta;
  if (it->second == 0) g_db.owner_counts.erase(it);
}

void MarkFree(int32_t index, bool free) {
  const size_t word = static_cast<size_t>(index) / 64;
  const uint64_t bit = uint64_t{1} << (static_cast<size_t>(index) % 64);
  g_db.free_bits[word] = free ? g_db.free_bits[word] | bit : g_db.free_bits[word] & ~bit;
  const uint64_t word_bit = uint64_t{1} << (word % 64);
  uint64_t& summary = g_db.free_words[word / 64];
  summary = g_db.free_bits[word] != 0 ? summary | word_bit : summary & ~word_bit;
}

// The index of the records from `from` on, which have just joined the table.
void IndexFrom(size_t from) {
  const size_t count = g_db.records.size();
  g_db.free_bits.resize((count + 63) / 64, 0);
  g_db.free_words.resize((g_db.free_bits.size() + 63) / 64, 0);
  for (size_t i = from; i < count; ++i) {
    const int32_t owner = g_db.records[i].Owner;
    CountOwner(owner, 1);
    if (owner == 0) MarkFree(static_cast<int32_t>(i), true);
  }
}

void ClearIndex() {
  g_db.owner_counts.clear();
  g_db.free_bits.clear();
  g_db.free_words.clear();
  g_db.free_bits.shrink_to_fit();
  g_db.free_words.shrink_to_fit();
}

// The first free record at `from` or after it, or the record count.
int32_t NextFree(int32_t from) {
  const int32_t count = Count();
  if (from >= count) return count;
  if (from < 0) from = 0;
  size_t word = static_cast<size_t>(from) / 64;
  uint64_t bits = g_db.free_bits[word] & (~uint64_t{0} << (static_cast<size_t>(from) % 64));
  if (bits == 0) {
    // The next word that holds a free record, from the bits per word.
    size_t at = (word + 1) / 64;
    if (at >= g_db.free_words.size()) return count;
    uint64_t summary = g_db.free_words[at] & (~uint64_t{0} << ((word + 1) % 64));
    while (summary == 0) {
      if (++at >= g_db.free_words.size()) return count;
      summary = g_db.free_words[at];
    }
    word = at * 64 + static_cast<size_t>(std::countr_zero(summary));
    bits = g_db.free_bits[word];
  }
  return static_cast<int32_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
}

// Every change of a record in memory goes through here, so that the owners'
// index and FirstFree follow it.
void Install(int32_t index, const WorkRecord& changed) {
  WorkRecord& rec = g_db.records[static_cast<size_t>(index)];
  const int32_t before = rec.Owner;
  rec = changed;
  if (changed.Owner == before) return;
  CountOwner(before, -1);
  CountOwner(changed.Owner, 1);
  if (changed.Owner == 0) {
    MarkFree(index, true);
    g_db.FirstFree = std::min(g_db.FirstFree, index);
  } else if (before == 0) {
    MarkFree(index, false);
    if (index == g_db.FirstFree) g_db.FirstFree = NextFree(index + 1);
  }
}

// Reads a run of digits as a 32-bit number that wraps, and moves p past it.
int32_t ReadDigits(const char*& p) { return ReadNumber(p, &p); }

// The table follows its file: a change is made in memory only once it was
// written, so a failed write (shown) leaves both as they were.
bool WriteAt(const void* data, size_t size, off_t offset) {
  if (g_db.file_name[0] == '\0') return false;
  // Never created here: a missing file stays missing.
  if (!WriteFileAt(g_db.file_name, data, size, offset)) {
    ReportWriteFailure(g_db.file_name, errno);
    return false;
  }
  NoteWriteSucceeded(g_db.file_name);
  return true;
}

// The first 8 bytes (claim time and owner) of a record, written in place.
bool WriteOwnerWord(int32_t index, const WorkRecord& rec) {
  return WriteAt(&rec, 8, static_cast<off_t>(index) * static_cast<off_t>(sizeof(WorkRecord)));
}

// The record as the user claims it now: held by the user, or done by the
// user (the owner with its top bit set).
WorkRecord ClaimedBy(const WorkRecord& rec, int32_t user, bool done) {
  WorkRecord changed = rec;
  changed.ClaimTime = GetPackedTime();
  changed.Owner = done ? static_cast<int32_t>(static_cast<uint32_t>(user) | 0x80000000u) : user;
  return changed;
}

// A whole new table through a temporary file, so a failed rewrite leaves the
// old file whole; the file keeps its mode. The new table is the one in memory
// with `edit` applied to the records listed (in ascending order); it is
// written a block at a time, with no second copy of the table, and only once
// it is written does the table in memory change.
template <class Edit>
bool RewriteTable(const std::vector<int32_t>& changed, Edit edit) {
  if (g_db.file_name[0] == '\0') return false;
  struct stat st;
  FileReplacement out;
  bool ok = stat(g_db.file_name, &st) == 0 && out.Open(g_db.file_name, ".NEW", st.st_mode & 07777, true);
  std::vector<WorkRecord> block(512);
  size_t next = 0;
  for (size_t first = 0; ok && first < g_db.records.size(); first += block.size()) {
    const size_t n = std::min(block.size(), g_db.records.size() - first);
    memcpy(block.data(), &g_db.records[first], n * sizeof(WorkRecord));
    for (; next < changed.size() && static_cast<size_t>(changed[next]) < first + n; ++next)
      edit(block[static_cast<size_t>(changed[next]) - first]);
    ok = out.Write(block.data(), n * sizeof(WorkRecord));
  }
  if (!ok || !out.Commit()) {
    ReportWriteFailure(g_db.file_name, errno);
    return false;
  }
  NoteWriteSucceeded(g_db.file_name);
  for (int32_t index : changed) {
    WorkRecord rec = g_db.records[static_cast<size_t>(index)];
    edit(rec);
    Install(index, rec);
  }
  return true;
}

// The completion of a unit and its credit become durable together: the new
// owner word and the new credit go first into a small synced journal, then
// into REVSTACK.BIN and USERS.DAT, and the journal is removed. A start that
// finds the journal finishes what it describes, so a kill at any point
// credits a summary exactly once. The old values say how far the files got:
// a file already past them (later work) is left alone.
struct CreditJournal {
  char tag[4];
  int32_t unit;
  uint32_t old_claim_time;
  int32_t old_owner;
  uint32_t new_claim_time;
  int32_t new_owner;
  int32_t user;  // 0: no credit to write
  uint32_t old_credit;
  uint32_t new_credit;
};
constexpr char kJournalTag[4] = {'R', 'S', 'C', '1'};

void (*g_credit_step_hook)(int step) = nullptr;

void CreditStep(int step) {
  if (g_credit_step_hook != nullptr) g_credit_step_hook(step);
}

bool RemoveJournal() {
  if (unlink(kCreditJournal) == 0 || errno == ENOENT) return true;
  ReportWriteFailure(kCreditJournal, errno);
  return false;
}

// Marks the held unit done by the user and credits the user `earned`
// seconds, durably and together; false (the tables unchanged, the failure
// shown) when it could not be stored.
bool CompleteAndCredit(int32_t index, int32_t user, uint32_t earned) {
  const WorkRecord& rec = g_db.records[static_cast<size_t>(index)];
  const WorkRecord done = ClaimedBy(rec, user, true);
  const UserRecord* u = FindUser(user);
  CreditJournal j{};
  memcpy(j.tag, kJournalTag, sizeof j.tag);
  j.unit = index;
  j.old_claim_time = rec.ClaimTime;
  j.old_owner = rec.Owner;
  j.new_claim_time = done.ClaimTime;
  j.new_owner = done.Owner;
  j.user = u != nullptr ? user : 0;
  j.old_credit = u != nullptr ? u->Credit : 0;
  j.new_credit = u != nullptr ? u->Credit + earned : 0;
  CreditStep(0);
  if (!ReplaceFile(kCreditJournal, ".NEW", &j, sizeof j, 0600, true)) {
    ReportWriteFailure(kCreditJournal, errno);
    return false;
  }
  NoteWriteSucceeded(kCreditJournal);
  CreditStep(1);
  if (!WriteOwnerWord(index, done)) {
    RemoveJournal();
    return false;
  }
  CreditStep(2);
  if (u != nullptr) {
    UserRecord credited = *u;
    credited.Credit = j.new_credit;
    if (!StoreUser(user, credited)) {
      // Back to where the journal started; if even that fails, the journal
      // stays and the next start completes the unit and its credit.
      if (WriteOwnerWord(index, rec)) RemoveJournal();
      return false;
    }
  }
  CreditStep(3);
  RemoveJournal();
  CreditStep(4);
  Install(index, done);
  g_db.released_from.erase(index);
  return true;
}

// Finishes a completion that a kill interrupted (see CreditJournal).
void ReplayCreditJournal() {
  int fd = open(kCreditJournal, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  CreditJournal j{};
  size_t n = 0;
  const bool read_whole = ReadAllAt(fd, &j, sizeof j, 0, &n, kCreditJournal);
  const int error = errno;
  close(fd);
  if (!read_whole) {
    char text[128];
    snprintf(text, sizeof text, "Server: cannot read CREDIT.JNL: %s; left as it is\n", strerror(error));
    LogPrint(text);
    return;
  }
  if (n != sizeof j || memcmp(j.tag, kJournalTag, sizeof j.tag) != 0) {
    LogPrint("Server: CREDIT.JNL is not a credit journal; left as it is\n");
    return;
  }
  if (WorkAt(j.unit) == nullptr) {
    // Nothing would be applied: a journal of another table, or a damaged one.
    char text[128];
    snprintf(text, sizeof text,
             "Server: CREDIT.JNL names no unit of the work table (unit %d); left as it is\n", j.unit);
    LogPrint(text);
    return;
  }
  bool ok = true;
  if (const WorkRecord* rec = WorkAt(j.unit)) {
    if (rec->Owner == j.old_owner && rec->ClaimTime == j.old_claim_time) {
      WorkRecord done = *rec;
      done.ClaimTime = j.new_claim_time;
      done.Owner = j.new_owner;
      ok = WriteOwnerWord(j.unit, done);
      if (ok) Install(j.unit, done);
    }
  }
  if (const UserRecord* u = FindUser(j.user); ok && u != nullptr && u->Credit == j.old_credit) {
    UserRecord credited = *u;
    credited.Credit = j.new_credit;
    ok = StoreUser(j.user, credited);
  }
  if (!ok) return;  // tried again at the next start
  RemoveJournal();
  char text[96];
  snprintf(text, sizeof text, "Server: completion of unit %d finished from CREDIT.JNL\n", j.unit);
  LogPrint(text);
}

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
  auto day_seconds = [](uint32_t t) {
    return static_cast<int64_t>(PackedHour(t)) * 3600 + PackedMinute(t) * 60 + PackedSecond(t);
  };
  const int64_t elapsed = days * 86400 + day_seconds(to) - day_seconds(from) + 1;
  *seconds = elapsed <= 0 ? 0u : elapsed >= 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(elapsed);
  return true;
}

// Replays the flips of a solution line (" %d" per flip, after the ")") on
// every record named exactly `name`; true when one of them ends sorted after
// exactly `stated` flips.
bool SolutionHolds(const char* name, size_t name_length, const char* flips, int32_t stated) {
  if (stated < 0) return false;
  for (const WorkRecord& rec : g_db.records) {
    if (ProblemNameLength(rec) != name_length || memcmp(rec.ProblemName, name, name_length) != 0) continue;
    FlipReplay replay(rec.Permutation, PermutationSize(rec));
    const char* p = flips;
    int32_t done = 0;
    bool valid = true;
    while (*p != '\0') {
      if (*p != ' ' || !IsDigit(p[1])) {
        valid = false;
        break;
      }
      const DigitRun length = ReadDigitRun(p + 1);
      p = length.end;
      // A length that left 32 bits is no flip of any stack, whatever it wraps to.
      if (done == stated || length.overflowed || !replay.Flip(length.value)) {
        valid = false;
        break;
      }
      ++done;
    }
    if (valid && done == stated && replay.Sorted()) return true;
  }
  return false;
}

}  // namespace

bool AppendTextFile(const char* name, const char* text, unsigned mode) {
  if (!AppendCrLf(name, text, static_cast<mode_t>(mode))) {
    ReportWriteFailure(name, errno);
    return false;
  }
  NoteWriteSucceeded(name);
  return true;
}

void SetCreditStepHook(void (*hook)(int step)) { g_credit_step_hook = hook; }

int PermutationSize(const WorkRecord& rec) {
  int n = 0;
  while (n < 100 && rec.Permutation[n] != 0) ++n;
  return n;
}

size_t ProblemNameLength(const WorkRecord& rec) { return strnlen(rec.ProblemName, sizeof rec.ProblemName); }

bool WorkDatabaseLoaded() { return g_db.loaded; }

namespace {

// The whole file, read straight into the table: no second image of it is
// held. False when it cannot be read or is no whole number of records.
bool ReadWorkFile(int fd, std::vector<WorkRecord>* records) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
  // One record more than the size says, so that the end shows as a read of
  // nothing; a file that grows while it is read makes the table grow.
  std::vector<WorkRecord> table(static_cast<size_t>(st.st_size) / sizeof(WorkRecord) + 1);
  size_t got = 0;  // bytes
  for (;;) {
    if (got == table.size() * sizeof(WorkRecord)) table.resize(table.size() * 2);
    const size_t room = table.size() * sizeof(WorkRecord) - got;
    size_t n = 0;
    if (!ReadAllAt(fd, reinterpret_cast<char*>(table.data()) + got, room, static_cast<off_t>(got), &n,
                   kWorkFile)) {
      return false;
    }
    got += n;
    if (n < room) break;  // the end of the file
  }
  if (got % sizeof(WorkRecord) != 0) return false;
  table.resize(got / sizeof(WorkRecord));
  records->swap(table);
  return true;
}

}  // namespace

void LoadWorkDatabase() {
  std::vector<WorkRecord>().swap(g_db.records);
  g_db.released_from.clear();
  g_credit = CreditBounds{};
  g_credit.loaded_at = WallTime();
  ClearIndex();
  g_db.FirstFree = 0;
  g_db.file_name[0] = '\0';
  g_db.loaded = false;
  int fd = open(kWorkFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogPrint("Cannot serve: no work file\n");
  } else {
    snprintf(g_db.file_name, sizeof g_db.file_name, "%s", kWorkFile);
    const bool read_whole = ReadWorkFile(fd, &g_db.records);
    close(fd);
    if (!read_whole) {
      LogPrint("Bad database file\n");
    } else {
      IndexFrom(0);
      FindFirstFree();
      g_db.loaded = true;
    }
  }
  LoadUsers();
  if (g_db.loaded) ReplayCreditJournal();
}

void FindFirstFree() { g_db.FirstFree = NextFree(0); }

int32_t NextFreeWork(int32_t from) { return NextFree(from); }

int32_t HeldUnits(int32_t user) {
  auto it = g_db.owner_counts.find(user);
  return it == g_db.owner_counts.end() ? 0 : it->second;
}

Claim TryClaimWork(int32_t index, int32_t user, bool done) {
  if (index < 0 || index >= Count()) return Claim::kRefused;
  const WorkRecord& rec = g_db.records[static_cast<size_t>(index)];
  if (rec.Owner < 0) return Claim::kRefused;
  if (rec.Owner != 0 && rec.Owner != user) return Claim::kRefused;
  // A unit the user already holds is renewed whatever the count: otherwise a
  // volunteer holding ten could never confirm any of them.
  if (!done && rec.Owner != user && HeldUnits(user) >= kMaxHeldUnits) return Claim::kRefused;
  const WorkRecord changed = ClaimedBy(rec, user, done);
  if (!WriteOwnerWord(index, changed)) return Claim::kNotStored;
  if (user > 0) CountAllowance(user);
  if (rec.Owner > 0 && rec.Owner != user) CountAllowance(rec.Owner);
  auto released = g_db.released_from.find(index);
  if (released != g_db.released_from.end() && released->second != user) CountAllowance(released->second);
  if (done) {
    g_credit.handed_at.erase(index);
  } else if (rec.Owner != user) {
    g_credit.handed_at[index] = WallTime();
  }
  Install(index, changed);
  g_db.released_from.erase(index);
  return Claim::kTaken;
}

bool ClaimWork(int32_t index, int32_t user, bool done) {
  return TryClaimWork(index, user, done) == Claim::kTaken;
}

bool ReleaseWork(int32_t index, int32_t user) {
  if (index < 0 || index >= Count() || user <= 0) return false;
  const WorkRecord& rec = g_db.records[static_cast<size_t>(index)];
  if (rec.Owner != user) return false;
  WorkRecord changed = rec;
  changed.Owner = 0;
  // Unwritten, the unit stays held until the statistics pass frees it.
  if (!WriteOwnerWord(index, changed)) return false;
  CountAllowance(user);
  Install(index, changed);
  g_db.released_from[index] = user;
  return true;
}

const char* FormatWork(int32_t index) {
  char* out = g_db.work_line;
  const size_t size = sizeof g_db.work_line;
  out[0] = '\0';
  const WorkRecord* rec = WorkAt(index);
  if (!rec) return out;
  // Names without a NUL in their field are read no further than the field. A
  // control character, a blank, a comma or a ")" of a damaged record goes out
  // as "?": a line feed would end the line early and send the rest as a line
  // of its own, a carriage return would vanish on the way and break the
  // signature, a blank would be taken for the start of the signature (" S0:"
  // in the name fails the check, and the volunteer cuts the line at its first
  // blank), a comma would shift the flip count and the values, and a ")"
  // would cut the name of the solution line short, so that its result would
  // lower every unit whose name begins with the part before it.
  char name[sizeof rec->ProblemName + 1];
  const size_t name_length = ProblemNameLength(*rec);
  for (size_t i = 0; i < name_length; ++i) {
    const unsigned char c = static_cast<unsigned char>(rec->ProblemName[i]);
    name[i] = (c <= ' ' || c == 0x7f || c == ',' || c == ')') ? '?' : static_cast<char>(c);
  }
  name[name_length] = '\0';
  int len = snprintf(out, size, "WORK=%u,%s,%u", static_cast<unsigned>(index), name,
                     static_cast<unsigned>(rec->FlipCount));
  const int n = PermutationSize(*rec);
  for (int i = 0; i < n && len > 0 && static_cast<size_t>(len) < size; ++i) {
    len += snprintf(out + len, size - static_cast<size_t>(len), ",%u",
                    static_cast<unsigned>(rec->Permutation[i]));
  }
  return out;
}

Claim ConfirmWork(const char* work, int32_t user) {
  if (strncmp(work, "WORK=", 5) != 0) return Claim::kRefused;
  const char* p = work + 5;
  return TryClaimWork(ReadDigits(p), user, false);
}

int RecordResult(const char* text, int32_t user) {
  char stamp[25];
  FormatCtime(WallTime(), stamp);
  // The line is cut to 1024 bytes, line end included, whatever the volunteer sent.
  char line[1024];
  snprintf(line, sizeof line - 1, "%s, %d: %s", stamp, user, text);
  strcat(line, "\n");
  // A result that is not on record is not taken: the volunteer keeps its
  // line and sends it again.
  if (!AppendTextFile(kWorkDoneFile, line, 0666)) return kServerError;

  if (text[0] == '>') {
    const char* p = text + 1;
    if (*p == '(') ++p;
    const int32_t flips = ReadDigits(p);
    if (*p == ',') ++p;
    const char* name_start = p;
    while (*p != '\0' && *p != ')') ++p;
    const size_t full_length = static_cast<size_t>(p - name_start);
    char name[256];
    const size_t name_length = full_length < sizeof name - 1 ? full_length : sizeof name - 1;
    memcpy(name, name_start, name_length);
    name[name_length] = '\0';
    // Only a solution that really sorts one of the family's units may lower
    // the family: a forged line would otherwise spoil every free unit of it.
    if (*p != ')' || full_length != name_length || !SolutionHolds(name, name_length, p + 1, flips)) return 0;
    name[FamilyLength(name, name_length)] = '\0';
    return LowerFlipCounts(flips, name) ? 0 : kServerError;
  }
  if (IsDigit(text[0])) {
    const char* p = text;
    const int32_t number = ReadDigits(p);
    // Only the volunteer that holds the unit completes it: a summary for a
    // free unit, or anyone else's, is logged above and earns nothing.
    const WorkRecord* rec = WorkAt(number);
    auto released = g_db.released_from.find(number);
    const bool held = user > 0 && rec != nullptr &&
                      (rec->Owner == user ||
                       (rec->Owner == 0 && released != g_db.released_from.end() && released->second == user));
    const char* open = strchr(p, '(');
    if (!open || open[1] == '\0') {
      // Completed all the same, without credit.
      if (held && TryClaimWork(number, user, true) == Claim::kNotStored) return kServerError;
      return kBadResult;
    }
    if (!held) return 0;
    const char* q = open + 1;
    const uint32_t ms = static_cast<uint32_t>(ReadDigits(q));
    uint32_t earned = 0;
    if (const UserRecord* u = FindUser(user)) {
      // Rounded up in 64 bits: near 2^32 ms the 32-bit sum would wrap to nothing.
      const uint32_t claimed = static_cast<uint32_t>((static_cast<uint64_t>(ms) + 999u) / 1000u);
      uint32_t registered = 0;
      // No unit takes longer than the volunteer has existed, than since it
      // was handed to the volunteer, or than the volunteer's units were held.
      earned = claimed;
      if (SecondsSinceRegistration(*u, &registered) && earned > registered) earned = registered;
      earned = BoundCredit(number, user, earned);
      if (earned < claimed && Verbose()) {
        char note[128];
        snprintf(note, sizeof note, "Server: summary of unit %d claims %u s, credited %u s\n", number,
                 claimed, earned);
        LogPrint(note);
      }
    }
    if (!CompleteAndCredit(number, user, earned)) return kServerError;
    SpendAllowance(number, user, earned);
    return 0;
  }
  return kUnknownWork;
}

bool LowerFlipCounts(int32_t flips, const char* family) {
  const size_t family_length = strlen(family);
  if (family_length == 0 || g_db.records.empty()) return true;
  std::vector<int32_t> changed;
  for (size_t i = 0; i < g_db.records.size(); ++i) {
    const WorkRecord& rec = g_db.records[i];
    if (rec.Owner != 0 || static_cast<int32_t>(rec.FlipCount) <= flips) continue;
    if (family_length > sizeof rec.ProblemName || memcmp(rec.ProblemName, family, family_length) != 0)
      continue;
    changed.push_back(static_cast<int32_t>(i));
  }
  const uint8_t lowered = static_cast<uint8_t>(static_cast<uint32_t>(flips) & 0xFFu);
  return changed.empty() || RewriteTable(changed, [lowered](WorkRecord& rec) { rec.FlipCount = lowered; });
}

void ComputeStatistics() {
  const uint32_t now = GetPackedTime();
  // Held units per owner; a map, since a prepared file may name any owner.
  std::unordered_map<int32_t, int> held;
  // The records the pass frees (held ones) or withdraws (free ones).
  std::vector<int32_t> changed;
  for (size_t i = 0; i < g_db.records.size(); ++i) {
    const WorkRecord& rec = g_db.records[i];
    if (rec.Owner > 0) {
      int64_t age = 0;
      int& count = held[rec.Owner];
      // The age counts real calendar days; a date that is none frees the unit.
      if (!PackedDayDistance(rec.ClaimTime, now, &age) || age > 3 || age < 0 || count >= kMaxHeldUnits) {
        changed.push_back(static_cast<int32_t>(i));
      } else {
        ++count;
      }
    } else if (rec.Owner == 0) {
      if (memcmp(rec.ProblemName, "QVX", 3) == 0 || memcmp(rec.ProblemName, "IK-1", 4) == 0)
        changed.push_back(static_cast<int32_t>(i));
    }
  }
  // Unwritten, the pass is simply made again at the next hour.
  if (!changed.empty()) RewriteTable(changed, [](WorkRecord& rec) { rec.Owner = rec.Owner > 0 ? 0 : -1; });
}

void ReleaseWorkDatabase() {
  ResetWriteFailures();
  g_db.records.clear();
  g_db.released_from.clear();
  g_db.records.shrink_to_fit();
  ClearIndex();
  g_db.FirstFree = 0;
  g_db.file_name[0] = '\0';
  g_db.work_line[0] = '\0';
}

int32_t WorkCount() { return Count(); }
int32_t WorkFirstFree() { return g_db.FirstFree; }

const WorkRecord* WorkAt(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  return &g_db.records[static_cast<size_t>(index)];
}

int32_t LoadAppendedWork() {
  if (!g_db.loaded) return -1;
  int fd = open(g_db.file_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size % static_cast<off_t>(sizeof(WorkRecord)) != 0) {
    close(fd);
    return -1;
  }
  size_t total = static_cast<size_t>(st.st_size) / sizeof(WorkRecord);
  size_t known = g_db.records.size();
  if (total < known) {
    close(fd);
    return -1;
  }
  // Read straight into the table's new end; the table in memory stays
  // authoritative for the records it knew.
  g_db.records.reserve(total);
  g_db.records.resize(total);
  const size_t bytes = (total - known) * sizeof(WorkRecord);
  size_t done = 0;
  const bool read = ReadAllAt(fd, g_db.records.data() + known, bytes,
                              static_cast<off_t>(known * sizeof(WorkRecord)), &done, g_db.file_name);
  close(fd);
  if (!read || done != bytes) {
    g_db.records.resize(known);
    return -1;
  }
  IndexFrom(known);
  FindFirstFree();
  return static_cast<int32_t>(total - known);
}

bool SetWorkOwner(int32_t index, int32_t owner) {
  if (index < 0 || index >= Count()) return false;
  WorkRecord changed = g_db.records[static_cast<size_t>(index)];
  changed.Owner = owner;
  changed.ClaimTime = owner == 0 ? 0 : GetPackedTime();
  if (!WriteOwnerWord(index, changed)) return false;
  Install(index, changed);
  return true;
}
