// The coordinator's work database REVSTACK.BIN: fixed 128-byte records, one
// per work unit, whose index is the work number. The in-memory table is
// authoritative, and an index of its owners (the records per owner, the free
// records as bits) makes a claim cost the same whatever the table's size;
// the file follows through 8-byte writes in place per claim and whole
// rewrites (through a temporary file, a block at a time) after flip counts
// or owners change. A change reaches the table only once it was written: a failed write
// is shown (once per run of failures) and leaves table and file as they were.
// A completion and its credit go through the journal CREDIT.JNL.
//
// Only the listener thread touches the table; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

struct WorkRecord {
  uint32_t ClaimTime;        // packed time of the last claim, confirmation or completion
  int32_t Owner;             // 0 free, ID held, ID|bit 31 done, -1 withdrawn
  uint8_t Permutation[100];  // values 1..255, ended by the first 0 or after 100
  uint8_t FlipCount;         // solutions must use fewer flips than this
  char ProblemName[19];      // NUL-terminated within the field (at most 18 characters)
};
static_assert(sizeof(WorkRecord) == 128);
static_assert(offsetof(WorkRecord, ClaimTime) == 0);
static_assert(offsetof(WorkRecord, Owner) == 4);
static_assert(offsetof(WorkRecord, Permutation) == 8);
static_assert(offsetof(WorkRecord, FlipCount) == 108);
static_assert(offsetof(WorkRecord, ProblemName) == 109);

inline constexpr const char* kWorkFile = "REVSTACK.BIN";
inline constexpr const char* kWorkDoneFile = "WORKDONE.TXT";
inline constexpr const char* kCreditJournal = "CREDIT.JNL";
inline constexpr int kMaxHeldUnits = 10;

// Reads REVSTACK.BIN ("Cannot serve: no work file\n" or "Bad database file\n"
// leave the table empty), then loads the user registry and finishes the
// completion a CREDIT.JNL left by a kill describes.
void LoadWorkDatabase();
// True when REVSTACK.BIN was read as a work database by the last load.
bool WorkDatabaseLoaded();
// Recomputes FirstFree.
void FindFirstFree();
// The first free record at `from` or after it, or WorkCount() when none is:
// the free records in order.
int32_t NextFreeWork(int32_t from);
// How many records have exactly this owner: for a user ID, the units the
// user holds. Kept up to date with every change, so it costs no scan.
int32_t HeldUnits(int32_t user);
enum class Claim {
  kTaken,      // the user holds the unit (or it is done by the user), on file
  kRefused,    // out of range, someone else's, done, withdrawn or at the limit
  kNotStored,  // allowed, but the write failed: nothing changed
};
// Gives the record to the user (done false) or marks it done by the user.
Claim TryClaimWork(int32_t index, int32_t user, bool done);
// TryClaimWork(...) == Claim::kTaken.
bool ClaimWork(int32_t index, int32_t user, bool done);
// Frees a unit the user holds (Owner back to 0) after a conversation that
// handed it out ended before the volunteer could have kept it; false when the
// unit is no longer held by the user.
bool ReleaseWork(int32_t index, int32_t user);
// The WORK line of the record without signature, in a buffer reused by the
// next call; an empty text for an index out of range.
const char* FormatWork(int32_t index);
// The claim behind a "CONFIRM=" line's work text.
Claim ConfirmWork(const char* work, int32_t user);
// Logs and handles the text of a "RESULT=" line; 0 or -987 / -988, or -982
// when the line or what it changes could not be stored (nothing changed
// then but possibly the line in WORKDONE.TXT, which a resend repeats).
int RecordResult(const char* text, int32_t user);
// Lowers the flip count of the free records of the family; false when the
// rewrite failed (nothing changed).
bool LowerFlipCounts(int32_t flips, const char* family);
// The statistics pass: frees stale and surplus claims, withdraws IK-1 and QVX.
void ComputeStatistics();

// The operator's changes, on the listener thread.
// Reads the records appended to REVSTACK.BIN since it was loaded (make-db
// --append): how many, or -1 when the file is no longer a database that
// extends the table.
int32_t LoadAppendedWork();
// Gives a record a new owner in memory and in the file (0 frees it, -1
// withdraws it); false when the index is out of range or the write failed,
// and then nothing changed.
bool SetWorkOwner(int32_t index, int32_t owner);

// Tests: called at each step of a completion with its credit (0 before the
// journal, 1 after it, 2 after the owner word, 3 after the credit, 4 after
// the journal's removal); nullptr removes it.
void SetCreditStepHook(void (*hook)(int step));

// Frees the work table (not the users). Also the reset for tests.
void ReleaseWorkDatabase();

int32_t WorkCount();
int32_t WorkFirstFree();
// The record at the index, or nullptr when out of range. Records change only
// through the operations above, which keep the owners' index.
const WorkRecord* WorkAt(int32_t index);

// Number of permutation values of a record (up to the first 0, at most 100).
int PermutationSize(const WorkRecord& rec);
// Length of the record's name: up to its NUL, at most the 19 bytes of the field.
size_t ProblemNameLength(const WorkRecord& rec);
// Length of a problem name's family: the name up to its first "-" or "/". A
// solution reported for the name lowers every free unit whose name begins
// with the family.
inline size_t FamilyLength(const char* name, size_t length) {
  size_t n = 0;
  while (n < length && name[n] != '-' && name[n] != '/') ++n;
  return n;
}

// Appends text to a log file in text mode (each "\n" written as "\r\n"),
// creating it with the given mode when missing. A failure leaves the file as
// it was and shows "Server: cannot write %s: %s\n" (name, system error text).
bool AppendTextFile(const char* name, const char* text, unsigned mode);
