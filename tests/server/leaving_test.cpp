// Runs under ThreadSanitizer.
// Volunteers that leave in the middle of a conversation, over loopback with
// the real listener: the units handed out to a volunteer that is gone before
// it confirmed them are free again, while units it confirmed, and those of a
// conversation that the coordinator ended itself, stay held.
#include <sys/socket.h>

#include <string>
#include <vector>

#include "files/settings.h"
#include "support/recordingfrontend.h"
#include "support/serverfolder.h"
#include "support/waitfor.h"

namespace {

std::vector<WorkRecord> Units(int n) {
  std::vector<WorkRecord> out;
  for (int i = 0; i < n; ++i) out.push_back(MakeWork("L-" + std::to_string(i), 6, {2, 1, 4, 3, 5}));
  return out;
}

int HeldBy(int32_t user) {
  int n = 0;
  for (const WorkRecord& w : ReadWorkFile()) n += w.Owner == user;
  return n;
}

std::string Work(int i) { return "WORK=" + std::to_string(i) + ",L-" + std::to_string(i) + ",6,2,1,4,3,5"; }

int FreedShown() {
  int n = 0;
  for (const UiEvent& e : RecordedUiEvents()) n += e.text == "Server: unit 0 free again, its volunteer left";
  return n;
}

// Asks for work: the reply is a unit whose line starts as given.
::testing::AssertionResult Claims(LineClient& c, const std::string& start) {
  if (!c.Send("GETWORK")) return ::testing::AssertionFailure() << "cannot send GETWORK";
  const std::string reply = c.Read();
  if (reply.rfind(start, 0) != 0) return ::testing::AssertionFailure() << "GETWORK answered " << reply;
  return ::testing::AssertionSuccess();
}

class LeavingTest : public ServerFolderTest {
 protected:
  // Connects the client to the coordinator and identifies as the user,
  // answered "OK".
  ::testing::AssertionResult CallAs(LineClient& c, int user) {
    if (!c.Connect(port_)) return ::testing::AssertionFailure() << "no connection";
    const std::string id = "ID=" + std::to_string(user);
    if (!c.Send(id)) return ::testing::AssertionFailure() << "cannot send " << id;
    const std::string reply = c.Read();
    if (reply != "OK") return ::testing::AssertionFailure() << id << " answered " << reply;
    return ::testing::AssertionSuccess();
  }
};

// Units that finish at once: one call takes a unit, delivers its summary and
// asks again, many times over. The volunteer killed after its last request
// leaves that unit free, however many it completed before in the same call.
TEST_F(LeavingTest, LastUnitOfALongCallIsFreeAgainAfterManyCompleted) {
  WriteWorkFile(Units(14));
  WriteUsersFile({""});
  StartCoordinator();
  LineClient c;
  ASSERT_TRUE(CallAs(c, 1));
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Claims(c, Work(i)));
    ASSERT_TRUE(c.Send("RESULT=" + std::to_string(i) + ": 0 solutions found in 9 nodes (1 ms)"));
    ASSERT_EQ(c.Read(), "OK");
  }
  ASSERT_TRUE(Claims(c, Work(12)));
  c.Close();
  EXPECT_TRUE(WaitFor([] { return HeldBy(1) == 0; }, 3000));
  EXPECT_EQ(ReadWorkFile()[12].Owner, 0);
  // The operator hears of it, Verbose or not.
  bool told = false;
  for (const UiEvent& e : RecordedUiEvents())
    told = told || e.text == "Server: unit 12 free again, its volunteer left";
  EXPECT_TRUE(told);
  EXPECT_EQ(ReadWorkFile()[11].Owner, static_cast<int32_t>(1u | 0x80000000u));
}

TEST_F(LeavingTest, UnitOfAVolunteerThatClosedAtOnceIsFreeAgain) {
  WriteWorkFile(Units(12));
  WriteUsersFile({""});
  SetSettingInt("Verbose", 1);
  StartCoordinator();
  // Eleven calls in a row that ask for work and close without reading: the
  // coordinator carries out the request after the volunteer has gone.
  for (int call = 0; call < 11; ++call) {
    SCOPED_TRACE(call);
    LineClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_TRUE(c.SendRaw("ID=1\nGETWORK\n"));
    c.Close();
    // Handed out, then free again, within a few cycles.
    EXPECT_TRUE(WaitFor([call] { return FreedShown() == call + 1; }, 3000));
    EXPECT_EQ(HeldBy(1), 0);
    EXPECT_EQ(ReadWorkFile()[0].ClaimTime, Packed(2026, 6, 15));
  }
  LineClient c;
  ASSERT_TRUE(CallAs(c, 1));
  ASSERT_TRUE(c.Send("GETWORK"));
  EXPECT_EQ(c.Read(), Signed(Work(0)).substr(0, Signed(Work(0)).size() - 1));
  ASSERT_TRUE(c.Send("END"));
  EXPECT_TRUE(c.ClosedWithin());
  StopCoordinator();
  EXPECT_EQ(HeldBy(1), 1);
  EXPECT_EQ(ReadFile("ERRORS.LOG"), "");
}

TEST_F(LeavingTest, VolunteerThatLeftStillCompletesTheUnitItQueued) {
  WriteWorkFile(Units(3));
  WriteUsersFile({"", ""});
  SetSettingInt("Verbose", 1);
  StartCoordinator();
  {
    LineClient c;
    ASSERT_TRUE(CallAs(c, 1));
    ASSERT_TRUE(Claims(c, "WORK=0,"));
  }
  ASSERT_TRUE(WaitFor([] { return FreedShown() == 1; }, 3000));
  clock_.wall.fetch_add(10);
  // It had queued the unit and computed it: the next call brings the summary
  // before any confirmation. Someone else's summary for it earns nothing.
  LineClient c;
  ASSERT_TRUE(c.Connect(port_));
  for (const char* line : {"ID=2", "RESULT=0: 1 solutions found in 9 nodes (2000 ms)", "END"}) {
    ASSERT_TRUE(c.Send(line));
    if (line[0] != 'E') {
      ASSERT_EQ(c.Read(), "OK");
    }
  }
  EXPECT_TRUE(c.ClosedWithin());
  c.Close();
  ASSERT_TRUE(c.Connect(port_));
  for (const char* line : {"ID=1", "RESULT=0: 1 solutions found in 9 nodes (3000 ms)"}) {
    ASSERT_TRUE(c.Send(line));
    ASSERT_EQ(c.Read(), "OK");
  }
  StopCoordinator();
  EXPECT_EQ(ReadWorkFile()[0].Owner, static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(ReadUsersFile()[1].Credit, 3u);
  EXPECT_EQ(ReadUsersFile()[2].Credit, 0u);
}

TEST_F(LeavingTest, ConfirmedUnitsAndEndedConversationsKeepTheirClaims) {
  WriteWorkFile(Units(14));
  WriteUsersFile({"", "", ""});
  StartCoordinator();
  // User 1 confirms its first unit, not its second, and leaves.
  {
    LineClient c;
    ASSERT_TRUE(CallAs(c, 1));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Claims(c, "WORK=" + std::to_string(i) + ","));
    ASSERT_TRUE(c.SendRaw(Signed("CONFIRM=" + Work(0))));
    ASSERT_EQ(c.Read(), "OK");
  }
  EXPECT_TRUE(WaitFor([] { return ReadWorkFile()[1].Owner == 0; }, 3000));
  EXPECT_EQ(ReadWorkFile()[0].Owner, 1);
  // User 2 closes its confirmations with the range request, then leaves
  // without "END".
  {
    LineClient c;
    ASSERT_TRUE(CallAs(c, 2));
    ASSERT_TRUE(Claims(c, "WORK=1,"));
    ASSERT_TRUE(c.SendRaw(Signed("GETRANGE=0")));
    ASSERT_EQ(c.Read(), "OK");
  }
  // User 3 takes ten and is refused the eleventh: the coordinator ended the
  // conversation, and the volunteer received every unit it was given.
  {
    LineClient c;
    ASSERT_TRUE(CallAs(c, 3));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Claims(c, "WORK="));
    ASSERT_TRUE(c.Send("GETWORK"));
    EXPECT_EQ(c.Read(), "OK");
    EXPECT_EQ(c.Read(), "Err=-985 (No more work)");
    EXPECT_TRUE(c.ClosedWithin());
  }
  // A last call shows the table as the coordinator sees it.
  LineClient last;
  ASSERT_TRUE(CallAs(last, 1));
  ASSERT_TRUE(last.Send("END"));
  EXPECT_TRUE(last.ClosedWithin());
  StopCoordinator();
  std::vector<WorkRecord> work = ReadWorkFile();
  EXPECT_EQ(work[0].Owner, 1);
  EXPECT_EQ(work[1].Owner, 2);
  EXPECT_EQ(HeldBy(3), 10);
}

TEST_F(LeavingTest, VolunteerCutOffAtEitherLimitFreesItsUnits) {
  // Silent for 120 seconds, or 600 seconds into a conversation whose last
  // line is fresh: either way the volunteer is gone.
  struct Case {
    int64_t wall;
    const char* message;
  };
  const Case cases[] = {{kStartWall + 120, "Server: too long delay"},
                        {kStartWall + 600, "Server: too long connection"}};
  for (const Case& limit : cases) {
    SCOPED_TRACE(limit.message);
    clock_.wall = kStartWall;
    WriteWorkFile(Units(3));
    WriteUsersFile({""});
    StartCoordinator();
    LineClient c;
    ASSERT_TRUE(CallAs(c, 1));
    ASSERT_TRUE(Claims(c, "WORK=0,"));
    // A line every 100 seconds up to the age limit: only the age ends it.
    for (int64_t t = kStartWall + 100; t < limit.wall && limit.wall - kStartWall >= 600; t += 100) {
      clock_.wall = t;
      ASSERT_TRUE(c.Send("TEAM=t"));
      ASSERT_EQ(c.Read(), "OK");
    }
    clock_.wall = limit.wall;
    EXPECT_EQ(c.Read(), "Err=-986 (Timeout)");
    EXPECT_TRUE(WaitFor([] { return HeldBy(1) == 0; }, 3000));
    StopCoordinator();
    bool shown = false;
    for (const UiEvent& e : RecordedUiEvents()) shown |= e.text == limit.message;
    EXPECT_TRUE(shown);
  }
}

}  // namespace
