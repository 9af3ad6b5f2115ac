// Runs under ThreadSanitizer.
// Scripted conversations with the real listener over loopback: each step sends
// one line and expects the coordinator's replies; "<connect>" starts a new
// connection, "<closed>" expects the coordinator to close it and "<wait N>"
// moves the clock on by N seconds (a summary earns no more than the time
// since its unit was handed out).
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/signature.h"
#include "support/serverfolder.h"

namespace {

struct Step {
  std::string send;
  std::vector<std::string> expect;
};

struct Script {
  const char* name;
  std::vector<std::string> passwords;  // users 1.. (empty: no USERS.DAT at all)
  std::vector<Step> steps;
};

std::vector<WorkRecord> TwelveUnits() {
  std::vector<WorkRecord> out;
  for (int i = 0; i < 12; ++i) out.push_back(MakeWork("T-" + std::to_string(i), 6, {2, 1, 4, 3, 5}));
  out[11].Owner = 2;
  out[11].ClaimTime = Packed(2026, 6, 15);
  return out;
}

std::string Work(int i) { return "WORK=" + std::to_string(i) + ",T-" + std::to_string(i) + ",6,2,1,4,3,5"; }
std::string SignedWork(int i) {
  std::string s = Signed(Work(i));
  return s.substr(0, s.size() - 1);  // as read, without its line feed
}
const std::string kClosed = "<closed>";

class ConversationTest : public ServerFolderTest {
 protected:
  void Run(const Script& script) {
    SCOPED_TRACE(script.name);
    if (!script.passwords.empty()) WriteUsersFile(script.passwords);
    if (ReadFile(kWorkFile).empty()) WriteWorkFile(TwelveUnits());  // a later run goes on with it
    const std::string prior_log = ReadFile("ERRORS.LOG");
    StartCoordinator();
    LineClient client;
    std::vector<std::string> errors;
    for (const Step& step : script.steps) {
      SCOPED_TRACE(step.send.substr(0, 60));
      if (step.send == "<connect>") {
        client.Close();
        ASSERT_TRUE(client.Connect(port_));
        continue;
      }
      if (step.send.rfind("<wait ", 0) == 0) {
        clock_.wall.fetch_add(atoi(step.send.c_str() + 6));
        continue;
      }
      ASSERT_TRUE(client.SendRaw(step.send + "\n"));
      for (const std::string& want : step.expect) {
        if (want == kClosed) {
          EXPECT_TRUE(client.ClosedWithin());
        } else {
          std::string got = client.Read();
          EXPECT_EQ(got, want);
          if (got.rfind("Err=", 0) == 0) errors.push_back(got);
        }
      }
    }
    client.Close();
    StopCoordinator();
    std::string expected_log = prior_log;
    for (const std::string& e : errors) expected_log += e + "\r\n";
    EXPECT_EQ(ReadFile("ERRORS.LOG"), expected_log);
  }
};

TEST_F(ConversationTest, RegistrationAttachAndPasswords) {
  Run({"registration",
       {},
       {{"<connect>", {}},
        {"ID=0", {"ID=1"}},
        {"ID=1", {"OK"}},
        {"PASS=secret", {"OK"}},
        {"INFO=0", {"OK"}},
        {"USER=alice", {"OK"}},
        {"MAIL=alice@example.org", {"OK"}},
        {"TEAM=stackers", {"OK"}},
        {"END", {kClosed}},
        // The next connection must bring the same password.
        {"<connect>", {}},
        {"ID=1", {"OK"}},
        {"RESULT=0: 1 solutions found in 5 nodes (1 ms)", {"Err=-993 (No password)", kClosed}},
        {"<connect>", {}},
        {"ID=1", {"OK"}},
        {"PASS=guess", {"Err=-994 (Wrong password)", kClosed}},
        // Old password, then the new one, on one connection.
        {"<connect>", {}},
        {"ID=1", {"OK"}},
        {"PASS=secret", {"OK"}},
        {"PASS=changed", {"OK"}},
        {"ID=1", {"OK"}},  // naming the same ID again keeps the PASS accepted
        {"TEAM=x", {"OK"}},
        {"END", {kClosed}},
        {"<connect>", {}},
        {"ID=1", {"OK"}},
        {"PASS=secret", {"Err=-994 (Wrong password)", kClosed}},
        {"<connect>", {}},
        {"ID=", {"ID=2"}},  // no digits read as 0
        {"ID=2", {"OK"}},
        {"END", {kClosed}}}});
  std::vector<UserRecord> users = ReadUsersFile();
  ASSERT_EQ(users.size(), 3u);
  EXPECT_STREQ(users[1].Pass, "changed");
  EXPECT_STREQ(users[1].User, "alice");
  EXPECT_STREQ(users[1].Mail, "alice@example.org");
  EXPECT_STREQ(users[1].Team, "x");
  EXPECT_EQ(ModeOf(kUsersFile), 0600);
}

TEST_F(ConversationTest, PasswordCountsFifteenBytes) {
  Run({"password",
       {""},
       {{"<connect>", {}},
        {"ID=1", {"OK"}},
        {"PASS=abcdefghijklmnopqrst", {"OK"}},
        {"END", {kClosed}},
        {"<connect>", {}},
        {"ID=1", {"OK"}},
        {"PASS=abcdefghijklmnoXYZ", {"OK"}},
        {"END", {kClosed}},
        {"<connect>", {}},
        {"ID=1", {"OK"}},
        {"PASS=abcdefghijklmn", {"Err=-994 (Wrong password)", kClosed}}}});
  EXPECT_STREQ(ReadUsersFile()[1].Pass, "abcdefghijklmno");
}

TEST_F(ConversationTest, IdentificationErrors) {
  Run({"ids",
       {"", "pw"},
       {{"<connect>", {}},
        {"PASS=x", {"Err=-996 (No ID)", kClosed}},
        {"<connect>", {}},
        {"GETWORK", {"Err=-996 (No ID)", kClosed}},
        {"<connect>", {}},
        {"ID=0", {"ID=3"}},
        {"TEAM=t", {"Err=-996 (No ID)", kClosed}},  // ID noted, not attached
        {"<connect>", {}},
        {"ID=5x", {"Err=-998 (Wrong ID 1)", kClosed}},
        {"<connect>", {}},
        {"ID=0", {"ID=4"}},
        {"ID=0", {"Err=-968 (Wrong ID 2)", kClosed}},
        {"<connect>", {}},
        {"ID=1", {"OK"}},
        {"ID=2", {"Err=-997 (Unmatching ID)", kClosed}},
        {"<connect>", {}},
        {"ID=5", {"Err=-967 (Wrong ID 3)", kClosed}},  // count 5: IDs 1 to 4
        {"<connect>", {}},
        {"ID=4294967295", {"Err=-967 (Wrong ID 3)", kClosed}},  // wraps to -1
        {"<connect>", {}},
        {"ID=2147483648", {"Err=-967 (Wrong ID 3)", kClosed}},
        {"<connect>", {}},
        {"ID=4294967297", {"OK"}},  // wraps to 1
        {"END", {kClosed}},
        {"<connect>", {}},
        {"ID=2", {"OK"}},
        {"INFO=1", {"Err=-993 (No password)", kClosed}},
        {"<connect>", {}},
        {"ID=4", {"OK"}},
        {"END", {kClosed}}}});
}

TEST_F(ConversationTest, ProfileLines) {
  WriteUsersFile({""});
  std::vector<UserRecord> users = ReadUsersFile();
  snprintf(users[1].User, sizeof users[1].User, "bob");
  WriteFile(kUsersFile,
            std::string(reinterpret_cast<const char*>(users.data()), users.size() * sizeof(UserRecord)));
  const std::string before = ReadFile(kUsersFile);
  Run({"profile",
       {},
       {{"<connect>", {}},
        {"ID=1", {"OK"}},
        {"USER=bob", {"OK"}},  // the same name: nothing is written
        {"INFO=12a", {"Err=-972 (Unknown command 12)", kClosed}}}});
  EXPECT_EQ(ReadFile(kUsersFile), before);
  Run({"profile 2",
       {},
       {{"<connect>", {}},
        {"ID=1", {"OK"}},
        {"INFO=42", {"OK"}},
        {"USER=" + std::string(200, 'u'), {"OK"}},
        {"VERSION=3", {"OK"}},
        {"VERSION=3b", {"Err=-990 (Bad version)", kClosed}}}});
  users = ReadUsersFile();
  EXPECT_EQ(users[1].Info, 42);
  EXPECT_EQ(std::string(users[1].User), std::string(127, 'u'));
  EXPECT_EQ(users[1].Updated, Packed(2026, 6, 15));
}

TEST_F(ConversationTest, WorkResultsConfirmationsAndRanges) {
  std::vector<Step> steps = {{"<connect>", {}}, {"ID=1", {"OK"}}};
  for (int i = 0; i < 10; ++i) steps.push_back({"GETWORK", {SignedWork(i)}});
  steps.push_back({"GETWORKS", {"OK", "Err=-985 (No more work)", kClosed}});  // a prefix match
  steps.push_back({"<wait 5>", {}});
  // The next call: every held unit is confirmed, none removed.
  steps.push_back({"<connect>", {}});
  steps.push_back({"ID=1", {"OK"}});
  for (int i = 0; i < 10; ++i) {
    std::string confirm = Signed("CONFIRM=" + Work(i));
    confirm.pop_back();  // Run adds the line feed
    steps.push_back({confirm, {"OK"}});
  }
  std::string confirm_other = Signed("CONFIRM=" + Work(11));
  confirm_other.pop_back();
  std::string bad_confirm = Signed("CONFIRM=" + Work(0));
  bad_confirm.pop_back();
  bad_confirm[bad_confirm.size() - 1] = bad_confirm.back() == '0' ? '1' : '0';
  std::string range = Signed("GETRANGE=0");
  range.pop_back();
  std::string bad_range = Signed("GETRANGE=0x");
  bad_range.pop_back();
  std::vector<Step> rest = {
      {confirm_other, {"REMOVE=" + Work(11)}},
      {range, {"OK"}},
      {"RESULT=0: 1 solutions found in 9 nodes (1001 ms)", {"OK"}},
      {"RESULT=11: 1 solutions found in 9 nodes (5000 ms)", {"OK"}},  // user 2's unit
      {"RESULT=>(3,T-5) 3 4 3", {"OK"}},
      {"getwork", {"Err=-974 (Unknown command 10)", kClosed}},
      {"<connect>", {}},
      {"ID=1", {"OK"}},
      {bad_confirm, {"Err=-989 (Bad checksum)", kClosed}},
      {"<connect>", {}},
      {"ID=1", {"OK"}},
      {"GETRANGE=0", {"Err=-991 (No checksum)", kClosed}},
      {"<connect>", {}},
      {"ID=1", {"OK"}},
      {bad_range, {"Err=-984 (Bad work)", kClosed}},
      {"<connect>", {}},
      {"ID=1", {"OK"}},
      {"RESULT=?", {"Err=-988 (Unknown work)", kClosed}},
      {"<connect>", {}},
      {"ID=1", {"OK"}},
      {"RESULT=1: no parenthesis", {"Err=-987 (Bad result)", kClosed}},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Run({"work", {"", ""}, steps});

  std::vector<WorkRecord> work = ReadWorkFile();
  EXPECT_EQ(work[0].Owner, static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(work[1].Owner, static_cast<int32_t>(0x80000001u));  // marked before the refusal
  for (int i = 2; i < 10; ++i) EXPECT_EQ(work[static_cast<size_t>(i)].Owner, 1);
  EXPECT_EQ(work[10].Owner, 0);
  EXPECT_EQ(work[11].Owner, 2);
  EXPECT_EQ(ReadUsersFile()[1].Credit, 2u);
  EXPECT_EQ(ReadUsersFile()[2].Credit, 0u);
  const std::string log = ReadFile("USER1.LOG");
  EXPECT_EQ(log,
            "RESULT=0: 1 solutions found in 9 nodes (1001 ms)\r\n"
            "RESULT=11: 1 solutions found in 9 nodes (5000 ms)\r\n"
            "RESULT=>(3,T-5) 3 4 3\r\n"
            "getwork\r\n"
            "RESULT=?\r\n"
            "RESULT=1: no parenthesis\r\n");
  size_t done = 0;
  for (char c : ReadFile(kWorkDoneFile)) done += c == '\n';
  EXPECT_EQ(done, 5u);
}

TEST_F(ConversationTest, VolunteerKeepsTenUnitsAcrossCalls) {
  std::string range = Signed("GETRANGE=0");
  range.pop_back();
  std::vector<Step> steps = {{"<connect>", {}}, {"ID=1", {"OK"}}};
  for (int i = 0; i < 10; ++i) steps.push_back({"GETWORK", {SignedWork(i)}});
  steps.push_back({range, {"OK"}});
  steps.push_back({"END", {kClosed}});
  for (int call = 0; call < 2; ++call) {
    steps.push_back({"<connect>", {}});
    steps.push_back({"ID=1", {"OK"}});
    for (int i = 0; i < 10; ++i) {
      std::string confirm = Signed("CONFIRM=" + Work(i));
      confirm.pop_back();
      steps.push_back({confirm, {"OK"}});
    }
    steps.push_back({range, {"OK"}});
    steps.push_back({"END", {kClosed}});
  }
  Run({"ten units", {""}, steps});  // no "Err=" line at all
  std::vector<WorkRecord> work = ReadWorkFile();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(work[static_cast<size_t>(i)].Owner, 1);
}

TEST_F(ConversationTest, ForgedAndInflatedSummaries) {
  // User 1 registered a minute before the fake clock's noon.
  WriteUsersFile({""});
  std::vector<UserRecord> users = ReadUsersFile();
  users[1].Created = Packed(2026, 6, 15, 11, 59, 0);
  WriteFile(kUsersFile,
            std::string(reinterpret_cast<const char*>(users.data()), users.size() * sizeof(UserRecord)));
  Run({"forged",
       {},
       {{"<connect>", {}},
        {"ID=1", {"OK"}},
        {"RESULT=5: 1 solutions found in 9 nodes (99999999999999 ms)", {"OK"}},  // a free unit
        {"RESULT=11: 1 solutions found in 9 nodes (5000 ms)", {"OK"}},           // user 2's
        {"GETWORK", {SignedWork(0)}},
        {"<wait 30>", {}},
        {"RESULT=0: 1 solutions found in 9 nodes (99999999999999 ms)", {"OK"}},
        {"END", {kClosed}}}});
  std::vector<WorkRecord> work = ReadWorkFile();
  EXPECT_EQ(work[5].Owner, 0);
  EXPECT_EQ(work[11].Owner, 2);
  EXPECT_EQ(work[0].Owner, static_cast<int32_t>(0x80000001u));
  // Not the 91 s since its registration: the 31 s since the unit was handed.
  EXPECT_EQ(ReadUsersFile()[1].Credit, 31u);
  size_t logged = 0;
  for (char c : ReadFile(kWorkDoneFile)) logged += c == '\n';
  EXPECT_EQ(logged, 3u);
}

TEST_F(ConversationTest, OnlyATrueSolutionLowersTheFamily) {
  // Unit 0 of the family T is held; the others are free. 2 1 4 3 5 is sorted
  // by the flips 3 4 3.
  Run({"solutions",
       {""},
       {{"<connect>", {}},
        {"ID=1", {"OK"}},
        {"GETWORK", {SignedWork(0)}},
        {"RESULT=>(1,T)", {"OK"}},
        {"RESULT=>(1,T-0) 5", {"OK"}},
        {"RESULT=>(2,T-0) 3 4 3", {"OK"}},
        {"END", {kClosed}}}});
  for (const WorkRecord& w : ReadWorkFile()) EXPECT_EQ(w.FlipCount, 6);
  Run({"true solution",
       {},
       {{"<connect>", {}}, {"ID=1", {"OK"}}, {"RESULT=>(3,T-0) 3 4 3", {"OK"}}, {"END", {kClosed}}}});
  std::vector<WorkRecord> work = ReadWorkFile();
  EXPECT_EQ(work[0].FlipCount, 6);  // held by the solver: unchanged
  for (size_t i = 1; i < 11; ++i) EXPECT_EQ(work[i].FlipCount, 3);
  EXPECT_EQ(work[11].FlipCount, 6);  // held by user 2
  size_t logged = 0;
  for (char c : ReadFile(kWorkDoneFile)) logged += c == '\n';
  EXPECT_EQ(logged, 4u);
}

TEST_F(ConversationTest, LongLines) {
  Run({"long lines",
       {""},
       {{"<connect>", {}},
        {"ID=1", {"OK"}},
        {"TEAM=" + std::string(4090, 'x'), {"OK"}},  // 4095 bytes
        {"TEAM=" + std::string(4091, 'x'), {"Err=-999 (Line too long)", kClosed}},
        {"<connect>", {}},
        {"ID=1", {"OK"}},
        // The longest confirmation a volunteer can send is repeated whole.
        {[] {
           std::string s = Signed("CONFIRM=WORK=999," + std::string(4095 - 17 - 13, 'n'));
           s.pop_back();
           return s;
         }(),
         {"REMOVE=WORK=999," + std::string(4095 - 17 - 13, 'n')}},
        {"END", {kClosed}}}});
}

}  // namespace
