// The commands a BOINC project's daemons call: boinc-export (the work
// generator), boinc-check and boinc-compare (the validator), boinc-import (the
// assimilator), and solve --canonical, whose lines they all read.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/serverfolder.h"
#include "support/text.h"

namespace {

class BoincToolsTest : public ServerFolderTest {
 protected:
  // Runs revstack-tool in the test's folder.
  int Run(const std::vector<std::string>& args) {
    std::string line = "'" + std::string(REVSTACK_BINARY_DIR) + "/revstack-tool'";
    for (const std::string& a : args) line += " '" + a + "'";
    line += " >tool.out 2>tool.err </dev/null";
    const int status = system(line.c_str());
    out_ = ReadFile("tool.out");
    err_ = ReadFile("tool.err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The canonical result of the line, as revstack-boinc writes it.
  std::string Canonical(const std::string& line) {
    EXPECT_EQ(Run({"solve", "--canonical", line}), 0) << err_;
    return out_;
  }
  // F-1 and F-2 form a family; G-1 stands alone.
  void MakeDatabase() {
    WriteWorkFile({MakeWork("F-1", 8, {3, 1, 2, 5, 4, 6, 7}), MakeWork("F-2", 9, {2, 4, 1, 3, 6, 5}),
                   MakeWork("G-1", 6, {2, 1, 4, 3, 5})});
  }
  std::string out_, err_;
};

TEST_F(BoincToolsTest, SolveCanonicalPrintsTheOutboxLinesWithoutTheTime) {
  EXPECT_EQ(Canonical("WORK=1234,T-5,6,2,1,4,3,5"),
            ">(5,T-5) 4 3 4 3 4\n>(4,T-5) 4 2 4 2\n>(3,T-5) 3 4 3\n1234: 3 solutions found in 9 nodes\n");
  // As revstack-boinc ends its task there: nothing after a refused line.
  EXPECT_EQ(Run({"solve", "--canonical", "WORK=5,abc,4", "WORK=1 ,a,3,1", "WORK=3,p,2,2,1"}), 1);
  EXPECT_EQ(out_, ">(0,abc)\n5: 1 solutions found in 0 nodes\n");
  EXPECT_EQ(err_, "Fatal error 2: no comma after the work number\n");
  EXPECT_EQ(Run({"solve", "--canonical", "--optimal", "WORK=5,abc,4"}), 2);
  EXPECT_NE(err_.find("usage:"), std::string::npos);
}

TEST_F(BoincToolsTest, ExportClaimsFreeUnitsForAnAccountNobodyCanSignInAs) {
  MakeDatabase();
  ASSERT_EQ(Run({"boinc-export", "--count", "2", "-o", "exported"}), 0) << err_;
  EXPECT_EQ(out_, folder_.Path() + "/exported/revstack_0\n" + folder_.Path() + "/exported/revstack_1\n");
  EXPECT_EQ(ReadFile("exported/revstack_0"), "WORK=0,F-1,8,3,1,2,5,4,6,7\n");
  EXPECT_EQ(ReadFile("exported/revstack_1"), "WORK=1,F-2,9,2,4,1,3,6,5\n");
  EXPECT_EQ(ReadFile("BOINCUSER.TXT"), "1\n");
  std::vector<UserRecord> users = ReadUsersFile();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_STREQ(users[1].User, "BOINC");
  EXPECT_EQ(strlen(users[1].Pass), sizeof users[1].Pass - 1);  // random, never shown
  std::vector<WorkRecord> work = ReadWorkFile();
  EXPECT_EQ(work[0].Owner, 1);
  EXPECT_EQ(work[1].Owner, 1);
  EXPECT_EQ(work[2].Owner, 0);
  // More than ten: the limit of a volunteer's held units does not apply.
  ASSERT_EQ(Run({"boinc-export", "--count", "5", "-o", "exported"}), 0) << err_;
  EXPECT_EQ(out_, folder_.Path() + "/exported/revstack_2\n");
  EXPECT_EQ(ReadFile("BOINCUSER.TXT"), "1\n");
  EXPECT_EQ(Run({"boinc-export", "-o", "exported"}), 0);
  EXPECT_EQ(out_, "");
  EXPECT_NE(err_.find("no free unit left"), std::string::npos);
  EXPECT_EQ(Run({"boinc-export", "--count", "0"}), 2);
}

TEST_F(BoincToolsTest, CheckTakesOnlyATrueResultOfItsUnit) {
  MakeDatabase();
  const std::string good = Canonical("WORK=0,F-1,8,3,1,2,5,4,6,7");
  ASSERT_EQ(good, ">(5,F-1) 5 4 5 3 5\n>(4,F-1) 4 5 4 2\n0: 2 solutions found in 9 nodes\n");
  struct Case {
    const char* what;
    std::string text;
  };
  const Case bad[] = {
      {"a flip changed", ">(5,F-1) 5 4 5 3 5\n>(4,F-1) 4 5 4 3\n0: 2 solutions found in 9 nodes\n"},
      {"a flip more than stated", ">(5,F-1) 5 4 5 3 5\n>(3,F-1) 4 5 4 2\n0: 2 solutions found in 9 nodes\n"},
      {"lengths that do not fall", ">(4,F-1) 4 5 4 2\n>(4,F-1) 4 5 4 2\n0: 2 solutions found in 9 nodes\n"},
      {"not below the flip count", ">(8,F-1) 2 2 5 4 5 3 5 2\n0: 1 solutions found in 9 nodes\n"},
      {"another unit's name", ">(4,G-1) 4 5 4 2\n0: 1 solutions found in 9 nodes\n"},
      {"the count of the summary", good.substr(0, good.rfind("0: ")) + "0: 3 solutions found in 9 nodes\n"},
      {"no summary", ">(5,F-1) 5 4 5 3 5\n"},
      {"a summary with its time", ">(4,F-1) 4 5 4 2\n0: 1 solutions found in 9 nodes (3 ms)\n"},
      {"a unit not in the database", "7: 0 solutions found in 9 nodes\n"},
      {"a line of another kind", "Problem (F-1,8)\n" + good},
      {"no last line end", good.substr(0, good.size() - 1)},
      {"nothing", ""},
  };
  WriteFile("good", good);
  EXPECT_EQ(Run({"boinc-check", "good"}), 0) << err_;
  for (const Case& c : bad) {
    WriteFile("bad", c.text);
    EXPECT_EQ(Run({"boinc-check", "bad"}), 1) << c.what;
    EXPECT_NE(err_, "") << c.what;
  }
  EXPECT_EQ(Run({"boinc-check"}), 2);
}

TEST_F(BoincToolsTest, CompareTellsEqualResultsFromOthers) {
  WriteFile("a", Canonical("WORK=0,F-1,8,3,1,2,5,4,6,7"));
  WriteFile("b", ReadFile("a"));
  WriteFile("c", Canonical("WORK=2,G-1,6,2,1,4,3,5"));
  WriteFile("d", ReadFile("a") + "\n");
  EXPECT_EQ(Run({"boinc-compare", "a", "b"}), 0) << err_;
  EXPECT_EQ(Run({"boinc-compare", "a", "c"}), 1);
  EXPECT_EQ(Run({"boinc-compare", "a", "d"}), 1);
  EXPECT_EQ(Run({"boinc-compare", "a", "missing"}), 1);
  EXPECT_EQ(Run({"boinc-compare", "a"}), 2);
}

TEST_F(BoincToolsTest, ImportRecordsAResultOnceAsADeliveredOne) {
  MakeDatabase();
  ASSERT_EQ(Run({"boinc-export", "-o", "exported"}), 0) << err_;  // F-1
  WriteFile("out", Canonical("WORK=0,F-1,8,3,1,2,5,4,6,7"));
  ASSERT_EQ(Run({"boinc-import", "41", "out"}), 0) << err_;
  EXPECT_EQ(out_, "unit 0 (workunit 41) recorded\n");
  std::vector<WorkRecord> work = ReadWorkFile();
  EXPECT_EQ(static_cast<uint32_t>(work[0].Owner), 0x80000001u);  // done by the account
  EXPECT_EQ(work[1].FlipCount, 4);                               // the free unit of the family
  EXPECT_EQ(work[2].FlipCount, 6);
  std::vector<std::string> done = Lines(ReadFile("WORKDONE.TXT"));
  ASSERT_EQ(done.size(), 3u);
  EXPECT_NE(done[0].find(", 1: >(5,F-1) 5 4 5 3 5"), std::string::npos);
  EXPECT_NE(done[2].find(", 1: 0: 2 solutions found in 9 nodes"), std::string::npos);
  EXPECT_EQ(ReadUsersFile()[1].Credit, 0u);  // BOINC grants the credit
  // The assimilator calls again after a crash: nothing more is recorded.
  ASSERT_EQ(Run({"boinc-import", "41", "out"}), 0) << err_;
  EXPECT_EQ(out_, "unit 0 (workunit 41) was recorded before\n");
  EXPECT_EQ(Lines(ReadFile("WORKDONE.TXT")).size(), 3u);

  // A forged result is refused before anything is written.
  WriteFile("forged", ">(1,F-2) 6\n1: 1 solutions found in 1 nodes\n");
  EXPECT_EQ(Run({"boinc-import", "42", "forged"}), 1);
  EXPECT_EQ(Lines(ReadFile("WORKDONE.TXT")).size(), 3u);
  EXPECT_EQ(ReadWorkFile()[1].Owner, 0);

  ASSERT_EQ(Run({"boinc-import", "--error", "4", "43"}), 0) << err_;
  EXPECT_NE(ReadFile("BOINCERRORS.TXT").find(", 1: BOINC workunit 43 failed, error 4\r\n"),
            std::string::npos);
  EXPECT_EQ(Run({"boinc-import", "--error", "4"}), 2);
  EXPECT_EQ(Run({"boinc-import", "x", "out"}), 2);
}

TEST_F(BoincToolsTest, ImportNeedsTheAccountOfAnExport) {
  MakeDatabase();
  WriteFile("out", Canonical("WORK=2,G-1,6,2,1,4,3,5"));
  EXPECT_EQ(Run({"boinc-import", "7", "out"}), 1);
  EXPECT_NE(err_.find("no BOINC account"), std::string::npos);
  EXPECT_EQ(ReadFile("WORKDONE.TXT"), "");
}

}  // namespace
