// The coordinator's user registry USERS.DAT: one 416-byte record per user ID,
// read whole at start and kept up to date by writing single records in place.
//
// Only the listener thread touches the registry. The table may move when it
// grows, so callers look a record up by ID at each use and never keep the
// pointer across a registration.
#pragma once

#include <cstddef>
#include <cstdint>

struct UserRecord {
  char Pass[16];     // NUL-terminated; empty: no password yet
  uint32_t Credit;   // credited compute time in whole seconds
  uint32_t Created;  // packed time of registration
  uint32_t Updated;  // packed time of the last save; 0 until then
  char User[128];
  char Mail[128];
  char Team[128];
  int32_t Info;
};
static_assert(sizeof(UserRecord) == 416);
static_assert(offsetof(UserRecord, Pass) == 0);
static_assert(offsetof(UserRecord, Credit) == 16);
static_assert(offsetof(UserRecord, Created) == 20);
static_assert(offsetof(UserRecord, Updated) == 24);
static_assert(offsetof(UserRecord, User) == 28);
static_assert(offsetof(UserRecord, Mail) == 156);
static_assert(offsetof(UserRecord, Team) == 284);
static_assert(offsetof(UserRecord, Info) == 412);

inline constexpr const char* kUsersFile = "USERS.DAT";

// Reads USERS.DAT, creating it (0600, one placeholder record of zeros) when
// missing. Bytes beyond the last whole record are ignored. When the file can
// be neither read nor created the registry stays empty (count 0), nothing is
// written to the file, and the log says why ("Server: cannot read USERS.DAT:
// ..." or the failed write's line).
void LoadUsers();

// Registers a user with no password and empty texts, writes its record to
// the file and returns the new ID (the old count). A registry whose file
// could not be read or made, or a record that could not be written, registers
// nobody and returns -1. An empty file's first record is the placeholder's
// place: it is returned as 0, which names nobody.
int32_t NewUser();

// Writes the changed record of the ID in place, with Updated stamped, and
// only then takes it into the table: false (the table unchanged, the failure
// shown) when it could not be written, or for IDs outside 1 .. count-1.
bool StoreUser(int32_t id, const UserRecord& changed);

// StoreUser of the record as it is in the table.
bool SaveUser(int32_t id);

// The record of a registered user (1 .. count-1), or nullptr.
UserRecord* FindUser(int32_t id);

// Number of records, the placeholder included.
int32_t UserCount();

// Frees the table; the count becomes 0. Also the reset for tests.
void ReleaseUsers();
