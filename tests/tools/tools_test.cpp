// The operator's tools: make-db from text and generators with its limits,
// show-db and show-users.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "search/optimal.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"
#include "support/serverfolder.h"

namespace {

class ToolsTest : public ServerFolderTest {
 protected:
  // Runs revstack-tool with the command and arguments in the test's folder.
  int Run(const char* command, const std::vector<std::string>& args) {
    std::string line = "'" + std::string(REVSTACK_BINARY_DIR) + "/revstack-tool' " + command;
    for (const std::string& a : args) line += " '" + a + "'";
    line += " >tool.out 2>tool.err";
    int status = system(line.c_str());
    out_ = ReadFile("tool.out");
    err_ = ReadFile("tool.err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::vector<int> Values(const WorkRecord& r) {
    std::vector<int> v;
    for (int i = 0; i < 100 && r.Permutation[i] != 0; ++i) v.push_back(r.Permutation[i]);
    return v;
  }
  std::string out_, err_;
};

TEST_F(ToolsTest, MakeDbReadsTextUnits) {
  WriteFile(
      "units.txt",
      "# name flips values\n"
      "T-5 6 2 1 4 3 5\n"
      "\n"
      "P3-1,3,3,1,2   # commas work too\r\n"
      "big 151 " +
          [] {
            std::string s;
            for (int i = 100; i >= 1; --i) s += std::to_string(i) + " ";
            return s;
          }() +
          "\n"
          "abcdefghijklmnopqr 0 1");
  ASSERT_EQ(Run("make-db", {"--text", "units.txt"}), 0) << err_;
  std::vector<WorkRecord> r = ReadWorkFile();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_STREQ(r[0].ProblemName, "T-5");
  EXPECT_EQ(r[0].FlipCount, 6);
  EXPECT_EQ(Values(r[0]), (std::vector<int>{2, 1, 4, 3, 5}));
  EXPECT_EQ(r[0].Owner, 0);
  EXPECT_EQ(r[0].ClaimTime, 0u);
  EXPECT_EQ(Values(r[1]), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(Values(r[2]).size(), 100u);
  EXPECT_EQ(r[2].FlipCount, 151);  // the most the search computes
  EXPECT_STREQ(r[3].ProblemName, "abcdefghijklmnopqr");
  // The coordinator takes the file as it is.
  LoadWorkDatabase();
  EXPECT_STREQ(FormatWork(1), "WORK=1,P3-1,3,3,1,2");
}

TEST_F(ToolsTest, MakeDbRefusesBadLinesClearly) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrs 5 1", "name longer than 18 characters"},
      {"A 152 1", "flip count missing or outside 0 to 151"},
      {"A 256 1", "flip count missing or outside 0 to 151"},
      {"A", "flip count missing or outside 0 to 151"},
      {"A 5 0", "value outside 1 to 255"},
      {"A 5 300", "value outside 1 to 255"},
      {"A 5 x", "value is not a number"},
      {"A 5 1 1", "not a permutation"},
      {"A 5 1 3", "not a permutation"},
      {"A 5", "no values"},
      {"A) 5 1", "name holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile("units.txt", std::string("OK-1 5 1\n") + c.line + "\n");
    EXPECT_EQ(Run("make-db", {"--text", "units.txt"}), 1);
    EXPECT_NE(err_.find("units.txt:2: "), std::string::npos) << err_;
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    EXPECT_FALSE(std::ifstream(kWorkFile).good());
  }
  std::string many = "A 5";
  for (int i = 1; i <= 101; ++i) many += " " + std::to_string(i);
  WriteFile("units.txt", many);
  EXPECT_EQ(Run("make-db", {"--text", "units.txt"}), 1);
  EXPECT_NE(err_.find("more than 100 values"), std::string::npos);
}

TEST_F(ToolsTest, MakeDbGeneratesPermutationsAndSeededStacks) {
  ASSERT_EQ(Run("make-db", {"--perms", "3", "4", "P3", "--random", "12", "5", "42", "11", "R12"}), 0) << err_;
  std::vector<WorkRecord> r = ReadWorkFile();
  ASSERT_EQ(r.size(), 11u);
  std::set<std::vector<int>> perms;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(std::string(r[static_cast<size_t>(i)].ProblemName), "P3." + std::to_string(i + 1));
    EXPECT_EQ(r[static_cast<size_t>(i)].FlipCount, 4);
    perms.insert(Values(r[static_cast<size_t>(i)]));
  }
  EXPECT_EQ(perms.size(), 6u);
  EXPECT_EQ(Values(r[0]), (std::vector<int>{1, 2, 3}));
  for (size_t i = 6; i < 11; ++i) {
    std::vector<int> v = Values(r[i]);
    ASSERT_EQ(v.size(), 12u);
    std::sort(v.begin(), v.end());
    for (int k = 0; k < 12; ++k) EXPECT_EQ(v[static_cast<size_t>(k)], k + 1);
  }
  const std::string first = ReadFile(kWorkFile);
  // An existing database is never replaced by accident.
  EXPECT_EQ(Run("make-db", {"--perms", "3", "4", "P3"}), 1);
  EXPECT_EQ(ReadFile(kWorkFile), first);
  ASSERT_EQ(Run("make-db", {"--force", "--perms", "3", "4", "P3", "--random", "12", "5", "42", "11", "R12"}),
            0);
  EXPECT_EQ(ReadFile(kWorkFile), first);  // the same seed gives the same stacks
  ASSERT_EQ(Run("make-db", {"--append", "--random", "12", "5", "43", "11", "S12"}), 0);
  std::vector<WorkRecord> more = ReadWorkFile();
  ASSERT_EQ(more.size(), 16u);
  EXPECT_NE(Values(more[11]), Values(more[6]));
  EXPECT_EQ(Run("make-db", {"--perms", "10", "4", "P"}), 1);
  EXPECT_EQ(Run("make-db", {"--force", "--perms", "3", "4", "NAMEMUCHTOOLONGFORIT"}), 1);
  EXPECT_EQ(Run("make-db", {}), 2);
}

// A solution lowers every free unit whose name begins with its family, so
// each generated stack must be a family that takes in no other stack.
TEST_F(ToolsTest, MakeDbGivesEveryGeneratedStackAFamilyOfItsOwn) {
  ASSERT_EQ(Run("make-db", {"--random", "12", "10", "2026", "auto", "R", "--random", "12", "3", "5", "14",
                            "S", "--perms", "3", "4", "P"}),
            0)
      << err_;
  std::vector<WorkRecord> r = ReadWorkFile();
  ASSERT_EQ(r.size(), 19u);
  EXPECT_EQ(std::string(r[0].ProblemName), "R.01");
  EXPECT_EQ(std::string(r[9].ProblemName), "R.10");
  for (const WorkRecord& a : r) {
    const std::string name = a.ProblemName;
    const std::string family = name.substr(0, FamilyLength(name.data(), name.size()));
    for (const WorkRecord& b : r) {
      if (&a == &b) continue;
      EXPECT_NE(std::string(b.ProblemName).rfind(family, 0), 0u) << family << " takes in " << b.ProblemName;
    }
  }
  EXPECT_EQ(err_, "");

  // Names whose families overlap are refused, and nothing is written.
  const std::string before = ReadFile(kWorkFile);
  EXPECT_EQ(Run("make-db", {"--append", "--random", "5", "12", "1", "9", "S.1"}), 1);
  EXPECT_NE(err_.find("S.1 and S.1.01 are different stacks"), std::string::npos) << err_;
  EXPECT_TRUE(ReadFile(kWorkFile) == before);

  // A text file may do so, with a warning; one stack under two names is fine.
  WriteFile("units.txt", "T-1 5 2 1 3\nT-2 5 3 1 2\nU-1 5 2 1 3\nU-2 5 2 1 3\n");
  ASSERT_EQ(Run("make-db", {"--append", "--text", "units.txt"}), 0) << err_;
  EXPECT_NE(err_.find("warning: units.txt: T-1 and T-2 are different stacks in one family T"),
            std::string::npos)
      << err_;
  EXPECT_EQ(err_.find("family U"), std::string::npos) << err_;
  EXPECT_EQ(ReadWorkFile().size(), 23u);
}

// Every unit with the flip count auto gets one above the length of a solution
// really found, so the volunteer's search reports at least one.
TEST_F(ToolsTest, MakeDbAutoFlipCountsAreRealUpperBounds) {
  WriteFile("units.txt", "T auto 2 1 4 3 5\nS auto 1 2 3\nF 7 2 1\n");
  ASSERT_EQ(Run("make-db", {"--random", "30", "6", "9", "auto", "A", "--random", "30", "6", "9", "35", "B",
                            "--text", "units.txt"}),
            0)
      << err_;
  EXPECT_NE(out_.find("flip counts of 8 units found in "), std::string::npos) << out_;
  std::vector<WorkRecord> r = ReadWorkFile();
  ASSERT_EQ(r.size(), 15u);
  EXPECT_EQ(r[12].FlipCount, 4);  // T-5's optimum is 3 flips
  EXPECT_EQ(r[13].FlipCount, 1);  // sorted: the empty solution
  EXPECT_EQ(r[14].FlipCount, 7);  // a number stays as given
  const ReportSink quiet = {[](const char*) {}, [](const char*) {}, [](const char*) {}, [](const char*) {},
                            [] {}};
  for (size_t i = 0; i < 14; ++i) {
    if (i >= 6 && i < 12) continue;
    std::vector<int> v = Values(r[i]);
    if (i < 6) {
      EXPECT_EQ(v, Values(r[i + 6]));  // the same seed, the same stacks
      EXPECT_LE(r[i].FlipCount, 35);   // never worse than the blind count
    }
    WorkUnit unit{};
    std::copy(v.begin(), v.end(), unit.Permutation);
    unit.Size = static_cast<int>(v.size());
    OptimalResult best = SolveOptimal(unit, r[i].FlipCount);
    ASSERT_GE(best.length, 0) << r[i].ProblemName;
    EXPECT_LT(best.length, r[i].FlipCount);
    std::string line = "WORK=1,u," + std::to_string(r[i].FlipCount);
    for (int x : v) line += "," + std::to_string(x);
    SetReportSink(&quiet);
    ASSERT_EQ(RunWorkUnitWith(line.c_str(), StartFastSearch), 0);
    SetReportSink(nullptr);
    EXPECT_GE(Counters.SolutionCount, 1) << line;
  }
  EXPECT_EQ(Run("make-db", {"--force", "--random", "30", "6", "9", "aut", "A"}), 2);  // a usage error
  WriteFile("bad.txt", "T autox 2 1\n");
  EXPECT_EQ(Run("make-db", {"--force", "--text", "bad.txt"}), 1);
}

TEST_F(ToolsTest, SolveOptimalPrintsTheShortestSolutionAsTextOrJson) {
  ASSERT_EQ(Run("solve", {"--optimal", "WORK=1234,T-5,6,2,1,4,3,5"}), 0) << err_;
  EXPECT_NE(out_.find("Round at 3: 1 nodes ("), std::string::npos) << out_;
  EXPECT_NE(out_.find(">(3,T-5) 3 4 3\n"), std::string::npos) << out_;
  // The solve's own order: the root's candidates with the fewest lowering
  // flips after them first, so its last round visits 5 nodes (the unit's
  // search order would visit 4 to the same solution).
  EXPECT_NE(out_.find("Round at 4: 5 nodes ("), std::string::npos) << out_;
  EXPECT_NE(out_.find("Optimum of T-5: 3 flips in 6 nodes ("), std::string::npos) << out_;

  WriteFile("lines.txt", "WORK=1234,T-5,6,2,1,4,3,5\r\nWORK=2,capped,3,2,1,4,3,5\nWORK=3,s,0\n");
  std::string command = "'" + std::string(REVSTACK_BINARY_DIR) +
                        "/revstack-tool' solve --optimal --json <lines.txt >tool.out 2>tool.err";
  int status = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // one stack has no solution below its cap
  std::vector<nlohmann::json> objects;
  std::string text = ReadFile("tool.out");
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    objects.push_back(nlohmann::json::parse(text.substr(at, end - at)));
  ASSERT_EQ(objects.size(), 3u) << text;
  for (const nlohmann::json& o : objects) {
    ASSERT_TRUE(o.is_object());
    EXPECT_EQ(o.size(), 5u) << o.dump();
    for (const char* key : {"name", "length", "flips", "nodes", "ms"}) EXPECT_TRUE(o.contains(key)) << key;
  }
  EXPECT_EQ(objects[0]["name"], "T-5");
  EXPECT_EQ(objects[0]["length"], 3);
  EXPECT_EQ(objects[0]["flips"], nlohmann::json({3, 4, 3}));
  EXPECT_EQ(objects[0]["nodes"], 6);
  EXPECT_TRUE(objects[1]["length"].is_null());
  EXPECT_TRUE(objects[1]["flips"].is_null());
  EXPECT_EQ(objects[2]["length"], 0);
  EXPECT_EQ(objects[2]["flips"], nlohmann::json::array());

  EXPECT_EQ(Run("solve", {"--json", "WORK=3,s,0"}), 2);  // JSON only with --optimal
  EXPECT_EQ(Run("solve", {"--optimal", "work=3,s,0"}), 1);
  EXPECT_NE(out_.find("Fatal error 1"), std::string::npos);
}

TEST_F(ToolsTest, MakeDbRefusesAnOutputOptionWithoutItsFile) {
  // "-o" without its file is an incomplete command, not a request for the
  // default file.
  EXPECT_EQ(Run("make-db", {"--perms", "3", "4", "P3", "-o"}), 2);
  EXPECT_NE(err_.find("-o"), std::string::npos) << err_;
  EXPECT_FALSE(std::ifstream(kWorkFile).good());
}

TEST_F(ToolsTest, ShowDbPrintsRecordsAndTotals) {
  WriteWorkFile({MakeWork("A-1", 5, {2, 1}, 0), MakeWork("A-2", 5, {1}, 7, Packed(2026, 6, 14, 9, 5, 7)),
                 MakeWork("A-3", 5, {1}, static_cast<int32_t>(0x80000007u)), MakeWork("IK-1", 5, {1}, -1),
                 MakeWork("B-1", 9, {1})});
  ASSERT_EQ(Run("show-db", {}), 0);
  EXPECT_NE(out_.find("       1  A-2                     5           7  held       2026-06-14 09:05:07"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("A-3                     5           7  done"), std::string::npos) << out_;
  EXPECT_NE(out_.find("withdrawn"), std::string::npos);
  EXPECT_NE(out_.find("5 records: 2 free, 1 held, 1 done, 1 withdrawn"), std::string::npos) << out_;
  EXPECT_EQ(Run("show-db", {"missing.bin"}), 1);
}

// Any other file is refused, whole, before a line is printed: a size that
// is no whole number of records, or a record that no program writes.
TEST_F(ToolsTest, ShowDbAndShowUsersRefuseFilesThatAreNotTheirs) {
  const std::string settings =
      "Server=1\r\nServerPort=0\r\nServerHost=127.0.0.1\r\nStatusPort=0\r\nUserName=Coordinator\r\n"
      "AutoInstall=1\r\nTrayIcon=0\r\nRanges=0\r\nVerbose=0\r\nPriority=1\r\nCheckpointSeconds=300\r\n";
  auto work = [](const std::function<void(WorkRecord*)>& spoil) {
    WorkRecord rec = MakeWork("A-1", 5, {2, 1, 3});
    spoil(&rec);
    return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
  };
  const std::string good = work([](WorkRecord*) {});
  struct Case {
    const char* command;
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {"show-db", settings.substr(0, 128 * (settings.size() / 128)), "record 0 holds "},
      {"show-db", settings, "are not a whole number of 128-byte records"},
      {"show-db", good + good.substr(0, 5), "its 133 bytes are not a whole number of 128-byte records"},
      {"show-db", good + work([](WorkRecord* r) { r->ClaimTime = Packed(2028, 10, 21, 25, 21, 38); }),
       "record 1 holds a claim time that is no date"},
      {"show-db", work([](WorkRecord* r) { memset(r->ProblemName, 'Z', sizeof r->ProblemName); }),
       "record 0 holds no name ended within its field"},
      {"show-db", work([](WorkRecord* r) { r->ProblemName[1] = '\t'; }), "a blank or a control character"},
      {"show-db", work([](WorkRecord* r) { r->Permutation[1] = 2; }), "not a permutation of 1 to its size"},
      {"show-db", work([](WorkRecord* r) { r->Permutation[50] = 7; }), "bytes after the end of its stack"},
      {"show-users", settings, "is not a user registry: its "},
      {"show-users", std::string(416, 'x'), "record 0 holds a time that is no date"},
      {"show-users", std::string(416, '\0') + std::string(16, 'p') + std::string(400, '\0'),
       "record 1 holds a text that does not end within its field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    WriteFile("table.bin", c.file);
    EXPECT_EQ(Run(c.command, {"table.bin"}), 1);
    EXPECT_EQ(out_, "");
    EXPECT_NE(err_.find(std::string("revstack-tool ") + c.command + ": table.bin is not a "),
              std::string::npos)
        << err_;
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
  }
  WriteFile("table.bin", good);
  EXPECT_EQ(Run("show-db", {"table.bin"}), 0) << err_;
}

TEST_F(ToolsTest, ShowUsersNeverShowsPasswords) {
  WriteUsersFile({"topsecret", ""});
  std::vector<UserRecord> u = ReadUsersFile();
  snprintf(u[1].User, sizeof u[1].User, "alice");
  snprintf(u[1].Team, sizeof u[1].Team, "stackers");
  u[1].Credit = 5400;
  u[1].Created = Packed(2026, 1, 2, 3, 4, 5);
  WriteFile(kUsersFile, std::string(reinterpret_cast<const char*>(u.data()), u.size() * sizeof(UserRecord)));
  ASSERT_EQ(Run("show-users", {}), 0);
  EXPECT_NE(
      out_.find(
          "     1  alice                     stackers                        1.50  2026-01-02 03:04:05  -"),
      std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("topsecret"), std::string::npos);
  EXPECT_NE(out_.find("2 users"), std::string::npos);
}

}  // namespace
