// The work table's index of owners against plain scans of the table: over
// random sequences of every operation that changes an owner (claims,
// confirmations, completions, releases, the operator's changes, reloads of
// appended records, statistics passes and lowered flip counts), the first
// free record, the free records in order and each owner's count are what a
// scan finds, every claim is decided as the scan's count decides it, and the
// file holds the table byte for byte.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server/users.h"
#include "server/workdb.h"
#include "support/packedtime.h"
#include "support/serverfolder.h"

namespace {

constexpr int kUsers = 6;

class OwnerIndexTest : public ServerFolderTest {
 protected:
  std::vector<WorkRecord> Table() {
    std::vector<WorkRecord> out;
    for (int32_t i = 0; i < WorkCount(); ++i) out.push_back(*WorkAt(i));
    return out;
  }
  // A record as a prepared file or a long-running coordinator may hold it.
  WorkRecord RandomRecord(std::mt19937& rng, int32_t index) {
    static const char* const kNames[] = {"P15-", "P16-", "IK-1", "QVX", "T/"};
    const std::string name = kNames[rng() % 5] + std::to_string(index);
    int32_t owner = 0;
    switch (rng() % 6) {
      case 0:
      case 1:
        owner = 1 + static_cast<int32_t>(rng() % (kUsers + 2));  // users 7 and 8 are not registered
        break;
      case 2:
        owner = static_cast<int32_t>(0x80000000u | (1 + rng() % kUsers));
        break;
      case 3:
        owner = -1;
        break;
      default:
        break;
    }
    return MakeWork(name, 10 + static_cast<int>(rng() % 20), {2, 1}, owner,
                    Packed(2026, 6, 10 + static_cast<int>(rng() % 7)));
  }

  // What the scans of the table give, compared with what the index gives.
  void ExpectIndexMatchesScans(std::mt19937& rng) {
    const std::vector<WorkRecord> table = Table();
    const int32_t count = static_cast<int32_t>(table.size());
    auto scan_next_free = [&](int32_t from) {
      int32_t i = from < 0 ? 0 : from;
      while (i < count && table[static_cast<size_t>(i)].Owner != 0) ++i;
      return i < count ? i : count;
    };
    EXPECT_EQ(WorkFirstFree(), scan_next_free(0));
    for (int k = 0; k < 8; ++k) {
      const int32_t from = static_cast<int32_t>(rng() % static_cast<uint32_t>(count + 70)) - 3;
      EXPECT_EQ(NextFreeWork(from), scan_next_free(from)) << from;
    }
    std::vector<int32_t> owners = {0, -1, static_cast<int32_t>(0x80000000u)};
    for (int32_t u = 1; u <= kUsers + 2; ++u) {
      owners.push_back(u);
      owners.push_back(static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(u)));
    }
    for (int32_t owner : owners) {
      int32_t scanned = 0;
      for (const WorkRecord& r : table) scanned += r.Owner == owner;
      EXPECT_EQ(HeldUnits(owner), scanned) << owner;
    }
  }

  void ExpectFileIsTable() {
    const std::vector<WorkRecord> table = Table();
    const std::vector<WorkRecord> file = ReadWorkFile();
    ASSERT_EQ(file.size(), table.size());
    EXPECT_EQ(memcmp(file.data(), table.data(), table.size() * sizeof(WorkRecord)), 0);
  }

  // One claim, its outcome foretold by the design's scan: the unit free or
  // the user's own, and below ten held units unless it is a renewal or a
  // completion.
  void ClaimAsTheScanSays(int32_t index, int32_t user, bool done, bool confirm) {
    bool allowed = false;
    if (const WorkRecord* rec = WorkAt(index)) {
      int32_t held = 0;
      for (int32_t i = 0; i < WorkCount(); ++i) held += WorkAt(i)->Owner == user;
      allowed =
          (rec->Owner == 0 || rec->Owner == user) && (done || rec->Owner == user || held < kMaxHeldUnits);
    }
    Claim claim;
    if (confirm) {
      // Digits that wrap name -1, as a volunteer may send them.
      const std::string line = "WORK=" + std::to_string(static_cast<uint32_t>(index)) + ",X,5,1";
      claim = ConfirmWork(line.c_str(), user);
    } else {
      claim = TryClaimWork(index, user, done);
    }
    EXPECT_EQ(claim, allowed ? Claim::kTaken : Claim::kRefused) << index << " " << user << " " << done;
  }

  void RunSequence(uint32_t seed, int32_t records, int steps) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(records) + " records");
    std::mt19937 rng(seed);
    std::vector<WorkRecord> table;
    for (int32_t i = 0; i < records; ++i) table.push_back(RandomRecord(rng, i));
    WriteWorkFile(table);
    WriteUsersFile(std::vector<std::string>(kUsers + 1));
    LoadWorkDatabase();
    ASSERT_EQ(WorkCount(), records);
    ExpectIndexMatchesScans(rng);
    for (int step = 0; step < steps; ++step) {
      const int32_t count = WorkCount();
      const int32_t index = static_cast<int32_t>(rng() % static_cast<uint32_t>(count + 2)) - 1;
      const int32_t user = 1 + static_cast<int32_t>(rng() % kUsers);
      switch (rng() % 16) {
        case 0:
        case 1:
        case 2:  // GETWORK
          if (WorkFirstFree() < count) ClaimAsTheScanSays(WorkFirstFree(), user, false, false);
          break;
        case 3:
        case 4:
          ClaimAsTheScanSays(index, user, false, false);
          break;
        case 5:
          ClaimAsTheScanSays(index, user, true, false);
          break;
        case 6:
        case 7:
          ClaimAsTheScanSays(index, user, false, true);
          break;
        case 8:
        case 9: {
          // Frees only the user's own unit.
          const WorkRecord* rec = WorkAt(index);
          const bool holds = rec != nullptr && rec->Owner == user;
          EXPECT_EQ(ReleaseWork(index, user), holds);
          break;
        }
        case 10: {
          const int32_t owners[] = {0, -1, user};
          EXPECT_EQ(SetWorkOwner(index, owners[rng() % 3]), index >= 0 && index < count);
          break;
        }
        case 11: {
          const std::string summary =
              std::to_string(index < 0 ? 0 : index) + ": 1 solutions found in 5 nodes (1000 ms)";
          EXPECT_EQ(RecordResult(summary.c_str(), user), 0);
          break;
        }
        case 12: {
          // The operator appends records and has them read.
          std::vector<WorkRecord> file = ReadWorkFile();
          const int32_t added = 1 + static_cast<int32_t>(rng() % 90);
          for (int32_t i = 0; i < added; ++i) file.push_back(RandomRecord(rng, count + i));
          WriteWorkFile(file);
          EXPECT_EQ(LoadAppendedWork(), added);
          break;
        }
        case 13:
          clock_.wall += static_cast<int64_t>(rng() % 3) * 86400;
          ComputeStatistics();
          break;
        case 14:
          EXPECT_TRUE(LowerFlipCounts(10 + static_cast<int32_t>(rng() % 15), rng() % 2 ? "P15" : "IK"));
          break;
        default:
          ExpectFileIsTable();
          break;
      }
      ExpectIndexMatchesScans(rng);
      if (HasFailure()) return;
    }
    ExpectFileIsTable();
  }
};

TEST_F(OwnerIndexTest, FollowsTheScansOverRandomOperations) {
  // Sizes around the index's words: one record, a word and a bit, and more
  // than one word of words.
  const int32_t sizes[] = {1, 65, 200, 4160};
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    RunSequence(seed, sizes[seed % 4], 300);
    if (HasFailure()) return;
  }
}

TEST_F(OwnerIndexTest, WholeWordsOfTakenRecordsAreSkipped) {
  // Two words of words (64 records a word), every record free at first.
  constexpr int32_t kCount = 64 * 64 * 2 + 10;
  WriteWorkFile(std::vector<WorkRecord>(kCount, MakeWork("A", 5, {1})));
  WriteUsersFile(std::vector<std::string>(2));
  LoadWorkDatabase();
  // The whole first word of words and one word more withdrawn.
  constexpr int32_t kTaken = 64 * 65;
  for (int32_t i = 0; i < kTaken; ++i) ASSERT_TRUE(SetWorkOwner(i, -1));
  EXPECT_EQ(WorkFirstFree(), kTaken);
  EXPECT_EQ(NextFreeWork(5), kTaken);
  EXPECT_EQ(NextFreeWork(kTaken + 1), kTaken + 1);
  // Everything up to the last ten taken as well.
  for (int32_t i = kTaken; i < kCount - 10; ++i) ASSERT_TRUE(SetWorkOwner(i, -1));
  EXPECT_EQ(WorkFirstFree(), kCount - 10);
  EXPECT_EQ(NextFreeWork(kCount - 1), kCount - 1);
  ASSERT_TRUE(SetWorkOwner(kCount - 1, -1));
  EXPECT_EQ(NextFreeWork(kCount - 1), kCount);
  // A record freed in the middle is the first free one again.
  ASSERT_TRUE(SetWorkOwner(64 * 64 + 3, 0));
  EXPECT_EQ(WorkFirstFree(), 64 * 64 + 3);
  EXPECT_EQ(NextFreeWork(64 * 64 + 4), kCount - 10);
  EXPECT_EQ(HeldUnits(-1), kCount - 10);
}

TEST_F(OwnerIndexTest, AnEmptyTableHasNothingFree) {
  WriteWorkFile({});
  WriteUsersFile(std::vector<std::string>(2));
  LoadWorkDatabase();
  EXPECT_EQ(WorkFirstFree(), 0);
  EXPECT_EQ(NextFreeWork(0), 0);
  EXPECT_EQ(HeldUnits(1), 0);
  // Records appended to an empty table are indexed like loaded ones.
  WriteWorkFile({MakeWork("A", 5, {1}, 1, Packed(2026, 6, 15)), MakeWork("B", 5, {1})});
  EXPECT_EQ(LoadAppendedWork(), 2);
  EXPECT_EQ(WorkFirstFree(), 1);
  EXPECT_EQ(HeldUnits(1), 1);
}

}  // namespace
