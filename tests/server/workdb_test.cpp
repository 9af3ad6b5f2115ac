// The work database on its own: loading, claims and the ten-unit limit,
// results and credit, flip counts of a family, and the statistics pass.
#include "server/workdb.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/settings.h"
#include "protocol/signature.h"
#include "search/workunit.h"
#include "server/users.h"
#include "support/recordingfrontend.h"
#include "support/serverfolder.h"

namespace {

class WorkDbTest : public ServerFolderTest {
 protected:
  // Loads the records and a registry with `users` users without passwords.
  void Load(const std::vector<WorkRecord>& records, int users = 3) {
    WriteWorkFile(records);
    WriteUsersFile(std::vector<std::string>(static_cast<size_t>(users)));
    LoadWorkHeldFor(36000);
  }
  std::vector<std::string> Logged() {
    std::vector<std::string> out;
    for (const UiEvent& e : RecordedUiEvents()) {
      if (e.kind == "scroll" || e.kind == "refresh") out.push_back(e.text);
    }
    return out;
  }
};

const uint32_t kNow = Packed(2026, 6, 15);

TEST_F(WorkDbTest, LoadsOnlyWholeRecordFiles) {
  WriteFile(kWorkFile, "");
  LoadWorkDatabase();
  EXPECT_EQ(WorkCount(), 0);
  EXPECT_EQ(WorkFirstFree(), 0);
  EXPECT_TRUE(Logged().empty());

  WriteFile(kWorkFile, std::string(129, '\0'));
  LoadWorkDatabase();
  EXPECT_EQ(WorkCount(), 0);
  ASSERT_FALSE(Logged().empty());
  EXPECT_EQ(Logged().back(), "Bad database file");
  EXPECT_FALSE(ClaimWork(0, 1, false));

  ClearRecordedUiEvents();
  unlink(kWorkFile);
  LoadWorkDatabase();
  ASSERT_FALSE(Logged().empty());
  EXPECT_EQ(Logged().back(), "Cannot serve: no work file");
  // The registry is loaded (and created) either way.
  EXPECT_EQ(UserCount(), 1);
  EXPECT_EQ(ReadFile(kUsersFile).size(), 416u);
}

TEST_F(WorkDbTest, FirstFreeFollowsOwners) {
  Load({MakeWork("A", 5, {1}, 1), MakeWork("B", 5, {1}, -1), MakeWork("C", 5, {1}), MakeWork("D", 5, {1})});
  EXPECT_EQ(WorkFirstFree(), 2);
  EXPECT_TRUE(ClaimWork(2, 1, false));
  EXPECT_EQ(WorkFirstFree(), 3);
  EXPECT_TRUE(ClaimWork(3, 2, true));
  EXPECT_EQ(WorkFirstFree(), 4);
}

TEST_F(WorkDbTest, FormatWorkStaysInsideTheRecord) {
  WorkRecord full = MakeWork("", 200, {});
  for (int i = 0; i < 100; ++i) full.Permutation[i] = static_cast<uint8_t>(255 - i);
  memset(full.ProblemName, 'N', sizeof full.ProblemName);  // no NUL in the field
  Load({MakeWork("T-5", 6, {2, 1, 4, 3, 5}), full});
  EXPECT_STREQ(FormatWork(0), "WORK=0,T-5,6,2,1,4,3,5");
  std::string line = FormatWork(1);
  std::string expected = "WORK=1," + std::string(19, 'N') + ",200";
  for (int i = 0; i < 100; ++i) expected += "," + std::to_string(255 - i);
  EXPECT_EQ(line, expected);
  EXPECT_STREQ(FormatWork(2), "");
  EXPECT_STREQ(FormatWork(-1), "");
}

// A damaged record's name must not split the line, change on the way or
// move the line's fields (found by fuzzing: a name holding a line feed sent
// half a WORK line and then the rest of the name as a line of its own; a name
// holding " S0:" made the signed line fail its own check).
TEST_F(WorkDbTest, FormatWorkKeepsADamagedNameOnOneLine) {
  WorkRecord damaged = MakeWork("", 5, {2, 1});
  memcpy(damaged.ProblemName, "A\nB\rC\tD\x7f\xe9,E)F S0:G", 18);
  Load({damaged});
  EXPECT_STREQ(FormatWork(0), "WORK=0,A?B?C?D?\xe9?E?F?S0:G,5,2,1");
  char line[1100];
  snprintf(line, sizeof line, "%s", FormatWork(0));
  ASSERT_TRUE(SignLine(line, sizeof line));
  line[strcspn(line, "\n")] = '\0';
  EXPECT_EQ(CheckLineSignature(line), 0) << line;
  CutAtSpace(line);
  WorkUnit unit{};
  ASSERT_EQ(ParseWorkLine(line, &unit), 0) << line;
  EXPECT_EQ(unit.FlipCount, 5);
  EXPECT_EQ(unit.Size, 2);
}

TEST_F(WorkDbTest, ClaimWritesEightBytesInPlace) {
  Load({MakeWork("A", 5, {1}), MakeWork("B", 5, {2, 1})});
  // A change only in the file must survive a claim: the claim writes its
  // 8 bytes and nothing else of the record.
  std::vector<WorkRecord> changed = ReadWorkFile();
  changed[1].FlipCount = 3;
  WriteWorkFile(changed);
  ASSERT_TRUE(ClaimWork(1, 2, false));
  std::vector<WorkRecord> file = ReadWorkFile();
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[1].Owner, 2);
  EXPECT_EQ(file[1].ClaimTime, kNow);
  EXPECT_EQ(file[1].FlipCount, 3);
  EXPECT_EQ(file[0].Owner, 0);
}

TEST_F(WorkDbTest, ClaimRulesByOwner) {
  Load({MakeWork("A", 5, {1}), MakeWork("B", 5, {1}, 2),
        MakeWork("C", 5, {1}, static_cast<int32_t>(0x80000001u)), MakeWork("D", 5, {1}, -1)});
  EXPECT_FALSE(ClaimWork(-1, 1, false));
  EXPECT_FALSE(ClaimWork(4, 1, false));
  EXPECT_FALSE(ClaimWork(1, 1, false));  // another user's
  EXPECT_FALSE(ClaimWork(2, 1, false));  // done
  EXPECT_FALSE(ClaimWork(3, 1, false));  // withdrawn
  EXPECT_TRUE(ClaimWork(0, 1, true));    // a free unit completed directly
  EXPECT_EQ(WorkAt(0)->Owner, static_cast<int32_t>(0x80000001u));
  EXPECT_FALSE(ClaimWork(0, 1, true));  // a second completion earns nothing
}

TEST_F(WorkDbTest, TenHeldUnitsLimitNewClaimsButNotRenewals) {
  std::vector<WorkRecord> records;
  for (int i = 0; i < 12; ++i) records.push_back(MakeWork("U-" + std::to_string(i), 5, {1}));
  Load(records);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(ClaimWork(i, 1, false));
  EXPECT_TRUE(ClaimWork(9, 1, false));  // the tenth
  EXPECT_FALSE(ClaimWork(10, 1, false));
  EXPECT_EQ(WorkFirstFree(), 10);
  // Renewing a held unit at the limit succeeds and renews its claim time.
  clock_.wall = EpochOf(2026, 6, 16);
  std::string line = FormatWork(3);
  EXPECT_EQ(ConfirmWork(line.c_str(), 1), Claim::kTaken);
  EXPECT_EQ(WorkAt(3)->ClaimTime, Packed(2026, 6, 16));
  EXPECT_EQ(ReadWorkFile()[3].ClaimTime, Packed(2026, 6, 16));
  EXPECT_EQ(ConfirmWork("WORK=10,U-10,5,1", 1), Claim::kRefused);
  // Another user is not limited by the first one's holdings.
  EXPECT_EQ(ConfirmWork("WORK=10", 2), Claim::kTaken);
  EXPECT_EQ(ConfirmWork("work=11", 2), Claim::kRefused);
  EXPECT_EQ(ConfirmWork("WORK=4294967295", 2), Claim::kRefused);  // wraps to -1
}

TEST_F(WorkDbTest, ResultsAreLoggedAndCredited) {
  Load({MakeWork("A", 5, {1}, 1), MakeWork("B", 5, {1}, 1), MakeWork("C", 5, {1}, 1),
        MakeWork("D", 5, {1}, 2), MakeWork("E", 5, {1}, 1)});
  struct Case {
    std::string text;
    int32_t user;
    int result;
    uint32_t credit;  // of the user afterwards
  };
  const Case cases[] = {
      {"0: 1 solutions found in 5 nodes (1 ms)", 1, 0, 1},
      {"1: 1 solutions found in 5 nodes (1000 ms)", 1, 0, 2},
      {"2: 1 solutions found in 5 nodes (1001 ms)", 1, 0, 4},
      {"2: 1 solutions found in 5 nodes (5000 ms)", 1, 0, 4},  // already done
      {"3: 1 solutions found in 5 nodes (9000 ms)", 1, 0, 4},  // user 2's unit
      {"99: 1 solutions found in 5 nodes (9000 ms)", 1, 0, 4},
      {"4: 1 solutions found", 1, -987, 4},
      {"4: 1 solutions found (", 1, -987, 4},
      {"x: nothing", 1, -988, 4},
      {"", 1, -988, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RecordResult(c.text.c_str(), c.user), c.result);
    EXPECT_EQ(FindUser(c.user)->Credit, c.credit);
  }
  EXPECT_EQ(WorkAt(3)->Owner, 2);
  // A summary without "(" still marks the unit done before it is refused.
  EXPECT_EQ(WorkAt(4)->Owner, static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(ReadUsersFile()[1].Credit, 4u);
  EXPECT_EQ(ReadUsersFile()[1].Updated, kNow);

  char stamp[25];
  FormatCtime(clock_.wall.load(), stamp);
  std::string log = ReadFile(kWorkDoneFile);
  std::string first = std::string(stamp) + ", 1: 0: 1 solutions found in 5 nodes (1 ms)\r\n";
  EXPECT_EQ(log.substr(0, first.size()), first);
  size_t lines = 0;
  for (char ch : log) lines += ch == '\n';
  EXPECT_EQ(lines, std::size(cases));
}

// A forged summary earns no more than the time since its unit was handed to
// its user; for a unit handed before the coordinator started, the time since
// the start. A user's credit in all is no more than the time its units were
// held, so a summary once that is spent earns a second at most.
TEST_F(WorkDbTest, ASummaryEarnsNoMoreThanItsUnitWasHeld) {
  WriteWorkFile(
      {MakeWork("A", 5, {1}, 1), MakeWork("B", 5, {1}), MakeWork("C", 5, {1}), MakeWork("D", 5, {1})});
  WriteUsersFile({"", ""});
  LoadWorkDatabase();
  const char* kForged = ": 1 solutions found in 5 nodes (99999999999 ms)";
  clock_.wall.fetch_add(100);
  EXPECT_EQ(RecordResult(("0" + std::string(kForged)).c_str(), 1), 0);
  EXPECT_EQ(FindUser(1)->Credit, 101u);  // since the start
  ASSERT_TRUE(ClaimWork(1, 1, false));
  clock_.wall.fetch_add(5);
  // The largest count of milliseconds, which rounding must not wrap to 0.
  EXPECT_EQ(RecordResult("1: 1 solutions found in 5 nodes (4294967295 ms)", 1), 0);
  // Since it was handed, less the second of rounding the first one took.
  EXPECT_EQ(FindUser(1)->Credit, 106u);
  EXPECT_EQ(ReadUsersFile()[1].Credit, 106u);
  // Two units held for 50 s: 100 s in all, however the summaries share them.
  ASSERT_TRUE(ClaimWork(2, 1, false));
  ASSERT_TRUE(ClaimWork(3, 1, false));
  clock_.wall.fetch_add(50);
  EXPECT_EQ(RecordResult("2: 1 solutions found in 5 nodes (51000 ms)", 1), 0);
  EXPECT_EQ(RecordResult(("3" + std::string(kForged)).c_str(), 1), 0);
  EXPECT_EQ(FindUser(1)->Credit, 106u + 51u + 49u);
}

TEST_F(WorkDbTest, OnlyTheHolderEarnsAndNeverMoreThanItsAge) {
  // User 1 registered ten minutes before now (a unit may have taken 601 whole
  // seconds, as both clock readings are cut to the second); user 2's record has no
  // registration time, as in a file this coordinator did not write.
  Load({MakeWork("A", 5, {1}), MakeWork("B", 5, {1}, 1), MakeWork("C", 5, {1}, 1), MakeWork("D", 5, {1}, 2),
        MakeWork("E", 5, {1}, static_cast<int32_t>(0x80000001u)), MakeWork("F", 5, {1}, 2)});
  FindUser(1)->Created = Packed(2026, 6, 15, 11, 50, 0);
  SetSettingInt("Verbose", 1);
  struct Case {
    std::string text;
    int32_t user;
    int32_t owner;  // of the unit afterwards
    uint32_t credit;
  };
  const Case cases[] = {
      {"0: 1 solutions found in 5 nodes (5000 ms)", 1, 0, 0},                                  // free: forged
      {"3: 1 solutions found in 5 nodes (5000 ms)", 1, 2, 0},                                  // another's
      {"4: 1 solutions found in 5 nodes (5000 ms)", 1, static_cast<int32_t>(0x80000001u), 0},  // done
      {"1: 1 solutions found in 5 nodes (99999999999999 ms)", 1, static_cast<int32_t>(0x80000001u), 601},
      {"2: 1 solutions found in 5 nodes (601000 ms)", 1, static_cast<int32_t>(0x80000001u), 1202},
      {"5: 1 solutions found in 5 nodes (9000000 ms)", 2, static_cast<int32_t>(0x80000002u), 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClearRecordedUiEvents();
    const int number = atoi(c.text.c_str());
    EXPECT_EQ(RecordResult(c.text.c_str(), c.user), 0);
    EXPECT_EQ(WorkAt(number)->Owner, c.owner);
    EXPECT_EQ(ReadWorkFile()[static_cast<size_t>(number)].Owner, c.owner);
    EXPECT_EQ(FindUser(c.user)->Credit, c.credit);
    EXPECT_EQ(ReadUsersFile()[static_cast<size_t>(c.user)].Credit, c.credit);
    // Only a line over the bound is noted.
    bool noted = false;
    for (const std::string& line : Logged()) noted = noted || line.rfind("Server: summary", 0) == 0;
    EXPECT_EQ(noted, c.credit == 601);
  }
  ClearRecordedUiEvents();
  Load({MakeWork("A", 5, {1}, 1)});
  FindUser(1)->Created = Packed(2026, 6, 15, 11, 59, 0);
  EXPECT_EQ(RecordResult("0: 1 solutions found in 5 nodes (99999999999999 ms)", 1), 0);
  EXPECT_EQ(FindUser(1)->Credit, 61u);
  ASSERT_FALSE(Logged().empty());
  EXPECT_EQ(Logged().back(), "Server: summary of unit 0 claims 276448 s, credited 61 s");
  // Every summary is in WORKDONE.TXT all the same.
  size_t lines = 0;
  for (char ch : ReadFile(kWorkDoneFile)) lines += ch == '\n';
  EXPECT_EQ(lines, std::size(cases) + 1);
}

TEST_F(WorkDbTest, LongResultLineIsCutToTheLogLine) {
  Load({MakeWork("A", 5, {1})});
  std::string text = "x" + std::string(4000, 'y');
  EXPECT_EQ(RecordResult(text.c_str(), 1), -988);
  std::string log = ReadFile(kWorkDoneFile);
  ASSERT_EQ(log.size(), 1024u);  // 1022 characters, CR and LF
  EXPECT_EQ(log.substr(1022), "\r\n");
}

TEST_F(WorkDbTest, TrueSolutionLowersTheFreeUnitsOfItsFamily) {
  // 2 1 4 3 5 is sorted by the flips 3 4 3.
  Load({MakeWork("P15-7", 14, {2, 1, 4, 3, 5}), MakeWork("P15-8", 13, {1, 2}), MakeWork("P150", 20, {1}),
        MakeWork("P15-9", 14, {1}, 1), MakeWork("P16-1", 14, {1}), MakeWork("P15-10", 2, {1})});
  EXPECT_EQ(RecordResult(">(3,P15-7) 3 4 3", 1), 0);
  std::vector<int> flips;
  for (const WorkRecord& r : ReadWorkFile()) flips.push_back(r.FlipCount);
  EXPECT_EQ(flips, (std::vector<int>{3, 3, 3, 14, 14, 2}));
}

TEST_F(WorkDbTest, ForgedSolutionChangesNoFlipCount) {
  Load({MakeWork("P15-7", 14, {2, 1, 4, 3, 5}), MakeWork("P15-8", 13, {1, 2}), MakeWork("T/1", 9, {2, 1})});
  const char* forged[] = {
      ">(1,P15)",           // no such unit, no flips
      ">(1,P15-7) 3",       // does not sort it
      ">(2,P15-7) 3 4 3",   // states fewer flips than it gives
      ">(4,P15-7) 3 4 3",   // states more
      ">(3,P15-7) 3 4 3 ",  // trailing text
      ">(3,P15-7) 3 4 9",   // a flip longer than the stack
      ">(3,P15-7) 3 4 0",   // a flip of nothing
      ">(3,P15-7 3 4 3",    // no ")"
      ">(3,P15-) 3 4 3",    // the name must match whole
      ">(3,p15-7) 3 4 3",   // and by case
      ">(0,P15-8)x",
  };
  for (const char* line : forged) {
    SCOPED_TRACE(line);
    EXPECT_EQ(RecordResult(line, 1), 0);
  }
  std::vector<int> flips;
  for (const WorkRecord& r : ReadWorkFile()) flips.push_back(r.FlipCount);
  EXPECT_EQ(flips, (std::vector<int>{14, 13, 9}));
  EXPECT_EQ(WorkAt(0)->FlipCount, 14);
  // Every line is logged all the same.
  size_t lines = 0;
  for (char ch : ReadFile(kWorkDoneFile)) lines += ch == '\n';
  EXPECT_EQ(lines, std::size(forged));

  // A sorted unit is solved by no flips; the family is cut at "/".
  EXPECT_EQ(RecordResult(">(0,P15-8)", 1), 0);
  EXPECT_EQ(WorkAt(0)->FlipCount, 0);
  EXPECT_EQ(RecordResult(">(1,T/1) 2", 1), 0);
  EXPECT_EQ(WorkAt(2)->FlipCount, 1);
}

TEST_F(WorkDbTest, StatisticsPassAgesAndLimits) {
  std::vector<WorkRecord> r = {
      MakeWork("A", 5, {1}, 1, Packed(2026, 6, 12)),  // 3 days: kept
      MakeWork("B", 5, {1}, 1, Packed(2026, 6, 11)),  // 4 days: freed
      MakeWork("C", 5, {1}, 1, Packed(2026, 6, 16)),  // in the future: freed
      MakeWork("D", 5, {1}, 2, Packed(2026, 6, 15)),  // today: kept
      MakeWork("IK-17", 5, {1}),                      // free: withdrawn
      MakeWork("IK-17", 5, {1}, 2, kNow),             // held: kept
      MakeWork("QVX9", 5, {1}),                       // free: withdrawn
      MakeWork("IK-2", 5, {1}),                       // stays free
      MakeWork("E", 5, {1}, static_cast<int32_t>(0x80000002u), Packed(2020, 1, 1)),
      MakeWork("F", 5, {1}, 1, 0),  // no date at all: freed
  };
  // User 3 holds eleven fresh units: the eleventh in file order goes back.
  for (int i = 0; i < 11; ++i) r.push_back(MakeWork("H", 5, {1}, 3, kNow));
  Load(r);
  ComputeStatistics();
  std::vector<int32_t> owners;
  for (const WorkRecord& w : ReadWorkFile()) owners.push_back(w.Owner);
  std::vector<int32_t> expected = {1, 0, 0, 2, -1, 2, -1, 0, static_cast<int32_t>(0x80000002u), 0};
  for (int i = 0; i < 10; ++i) expected.push_back(3);
  expected.push_back(0);
  EXPECT_EQ(owners, expected);
  EXPECT_EQ(WorkFirstFree(), 1);
}

TEST_F(WorkDbTest, StatisticsAgeCountsCalendarDays) {
  struct Case {
    uint32_t claimed;
    int64_t now;
    bool kept;
  };
  const Case cases[] = {
      {Packed(2026, 12, 31), EpochOf(2027, 1, 1), true},   // one day, not -6
      {Packed(2026, 12, 29), EpochOf(2027, 1, 1), true},   // three days
      {Packed(2026, 12, 28), EpochOf(2027, 1, 1), false},  // four days
      {Packed(2026, 2, 28), EpochOf(2026, 3, 3), true},    // three days, not 6
      {Packed(2026, 2, 26), EpochOf(2026, 3, 3), false},   // five days
      {Packed(2028, 2, 28), EpochOf(2028, 3, 2), true},    // leap year: three days
      {Packed(2026, 1, 30), EpochOf(2026, 2, 2), true},
      {Packed(2026, 3, 1), EpochOf(2026, 2, 28), false},  // future
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.claimed);
    clock_.wall = c.now;
    Load({MakeWork("A", 5, {1}, 1, c.claimed)});
    ComputeStatistics();
    EXPECT_EQ(WorkAt(0)->Owner, c.kept ? 1 : 0);
    EXPECT_EQ(ReadWorkFile()[0].Owner, c.kept ? 1 : 0);
  }
}

TEST_F(WorkDbTest, StatisticsPassWithoutChangeLeavesTheFileAlone) {
  Load({MakeWork("A", 5, {1}, 1, kNow)});
  WriteFile(kWorkFile, "");  // a rewrite would show up here
  ComputeStatistics();
  EXPECT_EQ(ReadFile(kWorkFile), "");
}

}  // namespace
