// The coordinator's files as a fuzz input finds them before it starts, and
// the checks that its tables still match those files afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/users.h"
#include "server/workdb.h"

// A work record (owner 0 unless given).
WorkRecord MakeWorkRecord(const char* name, int flips, const std::vector<int>& values, int32_t owner = 0,
                          uint32_t claim = 0);

// REVSTACK.BIN of thirteen records: free, held (fresh, stale, in the future),
// done and withdrawn ones, families that share a prefix, the names the
// statistics pass withdraws, and one of 100 values without a 0 byte. The fake
// clock's start is 2026-06-15.
std::string StandardWorkFile();

// USERS.DAT: the placeholder, user 1 with the password "secret", user 2
// without one, user 3 with a password of 15 bytes.
std::string StandardUsersFile();

// The tables as they are in memory.
std::vector<WorkRecord> WorkTable();
std::vector<UserRecord> UserTable();  // IDs 1 .. count-1

// Reloads REVSTACK.BIN and USERS.DAT and aborts unless they give the tables
// as they were in memory. Info is left out of the users' comparison: a
// refused "INFO=" line keeps the digits read so far in memory only.
void CheckFilesMatchTables();

// Every held record's owner is a registered user; FirstFree is the first
// free record.
void CheckWorkInvariants();
