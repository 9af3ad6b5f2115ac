// The coordinator's work database REVSTACK.BIN: fixed 128-byte records, one
// per work unit, whose index is the work number. The in-memory table is
// authoritative; the file follows through 8-byte writes in place per claim and
// whole rewrites (through a temporary file) after flip counts or owners
// change. A failed write is shown in the log view; the table stays as it is.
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
inline constexpr int kMaxHeldUnits = 10;

// Reads REVSTACK.BIN ("Cannot serve: no work file\n" or "Bad database file\n"
// leave the table empty), then loads the user registry.
void LoadWorkDatabase();
// True when REVSTACK.BIN was read as a work database by the last load.
bool WorkDatabaseLoaded();
// Recomputes FirstFree.
void FindFirstFree();
// Gives the record to the user (done false) or marks it done by the user.
bool ClaimWork(int32_t index, int32_t user, bool done);
// Frees a unit the user holds (Owner back to 0) after a conversation that
// handed it out ended before the volunteer could have kept it; false when the
// unit is no longer held by the user.
bool ReleaseWork(int32_t index, int32_t user);
// The WORK line of the record without signature, in a buffer reused by the
// next call; an empty text for an index out of range.
const char* FormatWork(int32_t index);
// The claim behind a "CONFIRM=" line's work text.
bool ConfirmWork(const char* work, int32_t user);
// Logs and handles the text of a "RESULT=" line; 0 or -987 / -988.
int RecordResult(const char* text, int32_t user);
// Lowers the flip count of the free records of the family.
void LowerFlipCounts(int32_t flips, const char* family);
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

// Frees the work table (not the users). Also the reset for tests.
void ReleaseWorkDatabase();

int32_t WorkCount();
int32_t WorkFirstFree();
// The record at the index, or nullptr when out of range.
WorkRecord* WorkAt(int32_t index);

// Number of permutation values of a record (up to the first 0, at most 100).
int PermutationSize(const WorkRecord& rec);
// Length of the record's name: up to its NUL, at most the 19 bytes of the field.
size_t ProblemNameLength(const WorkRecord& rec);

// Appends text to a log file in text mode (each "\n" written as "\r\n"),
// creating it with the given mode when missing. A failure leaves the file as
// it was and shows "Server: cannot write %s: %s\n" (name, system error text).
bool AppendTextFile(const char* name, const char* text, unsigned mode);
