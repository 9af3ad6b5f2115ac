#include "fuzz/support/records.h"

#include <cstring>

#include "fuzz/support/fuzzfolder.h"
#include "support/packedtime.h"

WorkRecord MakeWorkRecord(const char* name, int flips, const std::vector<int>& values, int32_t owner,
                          uint32_t claim) {
  WorkRecord r;
  memset(&r, 0, sizeof r);
  r.ClaimTime = claim;
  r.Owner = owner;
  for (size_t i = 0; i < values.size() && i < sizeof r.Permutation; ++i)
    r.Permutation[i] = static_cast<uint8_t>(values[i]);
  r.FlipCount = static_cast<uint8_t>(flips);
  strncpy(r.ProblemName, name, sizeof r.ProblemName - 1);
  return r;
}

std::string StandardWorkFile() {
  std::vector<int> hundred;
  for (int v = 100; v >= 1; --v) hundred.push_back(v);
  const uint32_t fresh = Packed(2026, 6, 14), stale = Packed(2026, 6, 10), future = Packed(2026, 7, 1);
  const int32_t done = static_cast<int32_t>(0x80000000u | 1u);
  const WorkRecord records[] = {
      MakeWorkRecord("P15-1", 12, {2, 1, 4, 3, 5}),
      MakeWorkRecord("P15-2", 12, {3, 1, 2}, 1, fresh),
      MakeWorkRecord("P150", 20, {1, 3, 2}),
      MakeWorkRecord("IK-17", 9, {2, 1}),
      MakeWorkRecord("QVX9", 9, {2, 3, 1}, 2, stale),
      MakeWorkRecord("T-5", 6, {2, 1, 4, 3, 5}, done, fresh),
      MakeWorkRecord("T-6", 6, {2, 1, 3}, -1),
      MakeWorkRecord("BIG/1", 151, hundred),
      MakeWorkRecord("A/1", 5, {1}),
      MakeWorkRecord("A/2", 5, {}),
      MakeWorkRecord("A-123456789012345", 7, {3, 2, 1}),
      MakeWorkRecord("P15-3", 13, {2, 1}, 2, future),
      MakeWorkRecord("P15-4", 14, {4, 3, 2, 1}),
  };
  return std::string(reinterpret_cast<const char*>(records), sizeof records);
}

std::string StandardUsersFile() {
  UserRecord users[4];
  memset(users, 0, sizeof users);
  strcpy(users[1].Pass, "secret");
  strcpy(users[1].User, "Ann");
  strcpy(users[1].Team, "Flippers");
  users[1].Created = Packed(2026, 1, 2);
  strcpy(users[2].User, "Bob");
  users[2].Credit = 4000000000u;
  strcpy(users[3].Pass, "123456789012345");
  return std::string(reinterpret_cast<const char*>(users), sizeof users);
}

std::vector<WorkRecord> WorkTable() {
  std::vector<WorkRecord> t;
  for (int32_t i = 0; i < WorkCount(); ++i) t.push_back(*WorkAt(i));
  return t;
}

std::vector<UserRecord> UserTable() {
  std::vector<UserRecord> t;
  for (int32_t id = 1; id < UserCount(); ++id) t.push_back(*FindUser(id));
  return t;
}

void CheckFilesMatchTables() {
  const std::vector<WorkRecord> work = WorkTable();
  std::vector<UserRecord> users = UserTable();
  ReleaseWorkDatabase();
  ReleaseUsers();
  LoadWorkDatabase();
  const std::vector<WorkRecord> work_again = WorkTable();
  std::vector<UserRecord> users_again = UserTable();
  FUZZ_CHECK(work.size() == work_again.size(), "work records " + std::to_string(work.size()) +
                                                   " in memory, " + std::to_string(work_again.size()) +
                                                   " on disk");
  for (size_t i = 0; i < work.size(); ++i)
    FUZZ_CHECK(memcmp(&work[i], &work_again[i], sizeof(WorkRecord)) == 0, "work record " + std::to_string(i));
  FUZZ_CHECK(users.size() == users_again.size(), "users " + std::to_string(users.size()) + " in memory, " +
                                                     std::to_string(users_again.size()) + " on disk");
  for (size_t i = 0; i < users.size(); ++i) {
    users[i].Info = users_again[i].Info = 0;
    FUZZ_CHECK(memcmp(&users[i], &users_again[i], sizeof(UserRecord)) == 0, "user " + std::to_string(i + 1));
  }
}

void CheckWorkInvariants() {
  int32_t first = WorkCount();
  for (int32_t i = 0; i < WorkCount(); ++i) {
    const WorkRecord* r = WorkAt(i);
    if (r->Owner > 0) FUZZ_CHECK(r->Owner < UserCount(), "owner of record " + std::to_string(i));
    if (r->Owner == 0 && first == WorkCount()) first = i;
  }
  FUZZ_CHECK(WorkFirstFree() == first,
             "FirstFree " + std::to_string(WorkFirstFree()) + ", first free " + std::to_string(first));
}
