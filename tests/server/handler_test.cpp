// One connection served poll by poll over a loopback TCP pair: framing, the
// cycle per line, the time limits, a peer that closes, and the echo.
#include "server/handler.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/settings.h"
#include "server/users.h"
#include "support/recordingfrontend.h"
#include "support/serverfolder.h"

namespace {

class HandlerTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    WriteUsersFile({""});
    LoadUsers();
    int server = AcceptPeer(&peer_);
    ASSERT_GE(server, 0);
    ResetClientSlot(&slot_, server, WallTime());
  }
  void TearDown() override {
    if (slot_.Socket >= 0) close(slot_.Socket);
    ServerFolderTest::TearDown();
  }
  // Lets the bytes reach the coordinator's socket before the next poll.
  void Arrive() {
    if (slot_.reader.buffered > 0) return;  // the next poll does not receive
    pollfd p{slot_.Socket, POLLIN, 0};
    poll(&p, 1, 2000);
  }
  // What the coordinator has sent so far.
  std::string Replies() { return peer_.ReadAvailable(); }
  void Attach() {
    slot_.Id = 1;
    slot_.UserEntry = 1;
  }

  LineClient peer_;
  ClientSlot slot_;
};

TEST_F(HandlerTest, TwoLinesOfOneChunkTakeTwoCycles) {
  Attach();
  ASSERT_TRUE(peer_.SendRaw("USER=a\nTEAM=b\n"));
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(Replies(), "OK\n");
  // Bytes sent now wait until both lines of the chunk are done.
  ASSERT_TRUE(peer_.SendRaw("MAIL=c\n"));
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(Replies(), "OK\n");
  EXPECT_EQ(std::string(FindUser(1)->Mail), "");
  EXPECT_EQ(ServeClient(&slot_), 0);  // empties the used-up chunk
  EXPECT_EQ(Replies(), "");
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(Replies(), "OK\n");
  EXPECT_EQ(std::string(FindUser(1)->Mail), "c");
}

TEST_F(HandlerTest, LineSplitOverChunksIsJoinedAndCarriageReturnsDropped) {
  Attach();
  ASSERT_TRUE(peer_.SendRaw("USER=ab"));
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(ServeClient(&slot_), 0);
  ASSERT_TRUE(peer_.SendRaw("c\r\n"));
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), 0);  // the carriage return costs a cycle
  EXPECT_EQ(Replies(), "");
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(Replies(), "OK\n");
  EXPECT_EQ(std::string(FindUser(1)->User), "abc");
}

TEST_F(HandlerTest, NulEndsALineAndTwoNulsGiveAnEmptyOne) {
  Attach();
  ASSERT_TRUE(peer_.SendRaw(std::string("TEAM=x\0\0", 8)));
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(Replies(), "OK\n");
  EXPECT_EQ(ServeClient(&slot_), -974);
}

TEST_F(HandlerTest, TimeLimitsCountFromTheAcceptAndTheLastLine) {
  struct Case {
    int64_t silent;  // seconds since the last complete line
    int64_t age;     // seconds since the accept
    int result;
    const char* message;
  };
  const Case cases[] = {
      {119, 119, 0, nullptr},
      {120, 120, -986, "Server: too long delay"},
      {100, 599, 0, nullptr},
      {0, 600, -986, "Server: too long connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    ClearRecordedUiEvents();
    ResetClientSlot(&slot_, slot_.Socket, kStartWall);
    slot_.last_line_at = kStartWall + c.age - c.silent;
    clock_.wall = kStartWall + c.age;
    EXPECT_EQ(ServeClient(&slot_), c.result);
    EXPECT_EQ(slot_.Now, kStartWall + c.age);
    std::vector<UiEvent> shown = RecordedUiEvents("scroll");
    if (c.message) {
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown.back().text, c.message);
    }
  }
  // A peer that keeps sending is cut off by age all the same, with its
  // lines still waiting.
  clock_.wall = kStartWall;
  ResetClientSlot(&slot_, slot_.Socket, kStartWall);
  Attach();
  ASSERT_TRUE(peer_.SendRaw("TEAM=a\nTEAM=b\n"));
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), 0);
  clock_.wall = kStartWall + 600;
  EXPECT_EQ(ServeClient(&slot_), -986);
  EXPECT_EQ(Replies(), "OK\n");
  // A carriage return renews nothing: 120 seconds after the last line the
  // slot goes, bytes or not.
  ResetClientSlot(&slot_, slot_.Socket, kStartWall);
  clock_.wall = kStartWall + 120;
  ASSERT_TRUE(peer_.SendRaw("\r"));
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), -986);
}

TEST_F(HandlerTest, PeerThatClosedFreesTheSlotAtOnce) {
  Attach();
  ASSERT_TRUE(peer_.SendRaw("USER=half"));  // no complete line
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(ServeClient(&slot_), 0);
  shutdown(peer_.sock, SHUT_WR);
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(slot_.Socket, -1);
  EXPECT_EQ(Replies(), "");  // nobody to send an "Err=" line to
  EXPECT_EQ(ReadFile(kErrorsLog), "");
}

TEST_F(HandlerTest, LineLengthLimit) {
  Attach();
  ASSERT_TRUE(peer_.SendRaw("TEAM=" + std::string(4090, 't') + "\n"));  // 4095 bytes
  int result = 0;
  for (int i = 0; i < 8 && result == 0 && FindUser(1)->Team[0] == '\0'; ++i) {
    Arrive();
    result = ServeClient(&slot_);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Replies(), "OK\n");
  EXPECT_EQ(std::string(FindUser(1)->Team), std::string(127, 't'));

  ResetClientSlot(&slot_, slot_.Socket, WallTime());
  Attach();
  ASSERT_TRUE(peer_.SendRaw("TEAM=" + std::string(4091, 't') + "\n"));  // 4096 bytes
  result = 0;
  for (int i = 0; i < 8 && result == 0; ++i) {
    Arrive();
    result = ServeClient(&slot_);
  }
  EXPECT_EQ(result, -999);
  std::vector<UiEvent> shown = RecordedUiEvents("scroll");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text, "Server: Input line too long");
  EXPECT_NE(ReadFile("SOLUTION.TXT").find("Server: Input line too long\r\n"), std::string::npos);
}

TEST_F(HandlerTest, VerboseEchoMasksThePassword) {
  SetSettingInt("Verbose", 1);
  ASSERT_TRUE(peer_.SendRaw("ID=1\nPASS=hunter2secret\nEND\n"));
  std::string shown;
  for (int i = 0; i < 6 && slot_.Socket != -1; ++i) {
    Arrive();
    ServeClient(&slot_);
  }
  EXPECT_EQ(slot_.Socket, -1);
  for (const UiEvent& e : RecordedUiEvents()) shown += e.text + "|";
  EXPECT_NE(shown.find("S:ID=1|"), std::string::npos);
  EXPECT_NE(shown.find("S:PASS="), std::string::npos);
  EXPECT_EQ(shown.find("hunter2"), std::string::npos);
  EXPECT_NE(shown.find("Closing client|"), std::string::npos);
  EXPECT_EQ(std::string(FindUser(1)->Pass), "hunter2secret");
}

TEST_F(HandlerTest, WorkLineThatCouldNotBeSentFreesItsUnit) {
  WriteWorkFile({MakeWork("W-0", 6, {2, 1, 4, 3, 5}), MakeWork("W-1", 6, {2, 1, 4, 3, 5})});
  LoadWorkDatabase();
  Attach();
  ASSERT_TRUE(peer_.Send("GETWORK"));
  Arrive();
  // The line cannot go out: the connection takes nothing more to send.
  shutdown(slot_.Socket, SHUT_WR);
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(slot_.Socket, -1);
  EXPECT_EQ(ReadWorkFile()[0].Owner, 0);
  EXPECT_EQ(ReadFile(kErrorsLog), "");  // nobody to send an "Err=" line to
  ReleaseWorkDatabase();
}

TEST_F(HandlerTest, CoordinatorsRefusalKeepsTheUnitsItHandedOut) {
  WriteWorkFile({MakeWork("W-0", 6, {2, 1, 4, 3, 5})});
  LoadWorkDatabase();
  Attach();
  ASSERT_TRUE(peer_.SendRaw("GETWORK\nGETWORK\n"));
  Arrive();
  EXPECT_EQ(ServeClient(&slot_), 0);
  EXPECT_EQ(ServeClient(&slot_), -985);
  EndConversation(&slot_, -985);
  EXPECT_EQ(slot_.Socket, -1);
  EXPECT_EQ(ReadWorkFile()[0].Owner, 1);
  const std::string replies = Replies();
  const std::string ending = "OK\nErr=-985 (No more work)\n";
  ASSERT_GE(replies.size(), ending.size());
  EXPECT_EQ(replies.substr(replies.size() - ending.size()), ending);
  ReleaseWorkDatabase();
}

TEST_F(HandlerTest, SendErrorLogsTheLineAsSent) {
  SendError(-985, slot_.Socket);
  SendError(-964, slot_.Socket);
  EXPECT_EQ(Replies(), "Err=-985 (No more work)\nErr=-964 (Unknown error)\n");
  EXPECT_EQ(ReadFile(kErrorsLog), "Err=-985 (No more work)\r\nErr=-964 (Unknown error)\r\n");
}

}  // namespace
