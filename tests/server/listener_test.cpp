// Runs under ThreadSanitizer.
// The listener and clock threads: the 128-slot table, peers that close, the
// statistics pass at start and at the change of the UTC hour, set-up failures
// and stopping.
#include "server/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "files/settings.h"
#include "platform/net.h"
#include "support/loopback.h"
#include "support/recordingfrontend.h"
#include "support/serverfolder.h"
#include "support/waitfor.h"
#include "view/logview.h"
#include "view/quitting.h"

namespace {

int Shown(const std::string& text) {
  int n = 0;
  for (const UiEvent& e : RecordedUiEvents()) {
    if ((e.kind == "scroll" || e.kind == "refresh") && e.text == text) ++n;
  }
  return n;
}

class ListenerTest : public ServerFolderTest {
 protected:
  // Occupies all 128 slots with registered volunteers, whose IDs count up
  // from first_id; an answered line shows each accept. They come from
  // 127.0.0.2 on, sixteen from each address, as many as one may hold.
  void FillEverySlot(std::vector<std::unique_ptr<LineClient>>* clients, int first_id) {
    SetSettingInt("MaxRegistrationsPerHour", 0);  // more than an address may register in an hour
    for (int i = 0; i < kClientSlots; ++i) {
      clients->push_back(std::make_unique<LineClient>());
      const std::string from = "127.0.0." + std::to_string(2 + i / 16);
      ASSERT_TRUE(clients->back()->ConnectFrom(port_, from.c_str()));
      ASSERT_TRUE(clients->back()->Send("ID=0"));
      ASSERT_EQ(clients->back()->Read(), "ID=" + std::to_string(i + first_id));
    }
  }
  // A volunteer's whole conversation; true when every reply came as expected.
  bool Converse(int id, const char* from = "127.0.0.1") {
    LineClient c;
    if (!c.ConnectFrom(port_, from)) return false;
    const std::string n = std::to_string(id);
    const std::pair<std::string, std::string> lines[] = {
        {"ID=" + n, "OK"},    {"PASS=pw" + n, "OK"}, {"INFO=0", "OK"},
        {"USER=u" + n, "OK"}, {"MAIL=m", "OK"},      {"TEAM=t", "OK"},
    };
    for (const auto& [send, want] : lines) {
      if (!c.Send(send) || c.Read() != want) return false;
    }
    if (!c.Send("GETWORK") || c.Read().rfind("WORK=", 0) != 0) return false;
    return c.Send("END") && c.ClosedWithin();
  }
};

TEST_F(ListenerTest, StartsAndAnnouncesItself) {
  WriteWorkFile({MakeWork("A", 5, {1})});
  StartCoordinator();
  EXPECT_TRUE(WaitFor([] { return Shown("Waiting for data...") == 1; }));
  bool announced = false;
  for (const UiEvent& e : RecordedUiEvents()) {
    announced = announced || (e.text.rfind("Server: local IP address is ", 0) == 0 &&
                              e.text.find(" port " + std::to_string(port_) + "...") != std::string::npos);
  }
  EXPECT_TRUE(announced);
  EXPECT_TRUE(WaitFor([] { return Shown("Computing statistics") == 1; }));
}

TEST_F(ListenerTest, ReceivingLinesReplaceEachOtherWhenNotVerbose) {
  WriteUsersFile({""});
  StartCoordinator();
  ASSERT_TRUE(WaitFor([] { return Shown("Computing statistics") == 1; }));
  std::vector<std::string> announced;
  for (int i = 0; i < 2; ++i) {
    LineClient c;
    ASSERT_TRUE(c.Connect(port_));
    sockaddr_in own{};
    socklen_t length = sizeof own;
    getsockname(c.sock, reinterpret_cast<sockaddr*>(&own), &length);
    announced.push_back("Server: Receiving data from 127.0.0.1 port " + std::to_string(ntohs(own.sin_port)) +
                        "...");
    ASSERT_TRUE(c.Send("ID=1"));
    ASSERT_EQ(c.Read(), "OK");
    ASSERT_TRUE(c.Send("END"));
    ASSERT_TRUE(c.ClosedWithin());
  }
  char newest[kLogSlotSize], before[kLogSlotSize];
  LogCopyLine(1, newest, sizeof newest);
  LogCopyLine(2, before, sizeof before);
  EXPECT_EQ(std::string(newest), announced[1]);
  // The first volunteer's line was replaced, as was "Waiting for data...".
  EXPECT_EQ(std::string(before), "Computing statistics");
}

TEST_F(ListenerTest, FullTableKeepsTheNextConnectionWaiting) {
  WriteUsersFile({});
  StartCoordinator(1);
  std::vector<std::unique_ptr<LineClient>> clients;
  FillEverySlot(&clients, 1);
  if (HasFatalFailure()) return;
  LineClient late;
  ASSERT_TRUE(late.Connect(port_));  // lands in the backlog
  ASSERT_TRUE(late.Send("ID=0"));
  EXPECT_EQ(late.Read(200), "<timeout>");
  ASSERT_TRUE(clients[5]->Send("END"));
  EXPECT_EQ(late.Read(), "ID=129");
}

TEST_F(ListenerTest, PeersThatCloseDoNotLockVolunteersOut) {
  WriteUsersFile({"", ""});
  WriteWorkFile({MakeWork("A", 5, {1}), MakeWork("B", 5, {1})});
  StartCoordinator(5);
  // Fill every slot, then close without "END": the fake clock never reaches
  // the silence limit.
  std::vector<std::unique_ptr<LineClient>> clients;
  FillEverySlot(&clients, 3);
  if (HasFatalFailure()) return;
  clients.clear();
  // The fake clock stands still, so only the peers' closes can have freed the
  // slots that this conversation gets.
  EXPECT_TRUE(Converse(1));
  EXPECT_EQ(ReadFile("ERRORS.LOG"), "");
}

TEST_F(ListenerTest, BytesWithoutALineDoNotKeepTheSlot) {
  // Carriage returns, or a line that never ends, a hundred bytes every eight
  // seconds: the silence counts from the last complete line.
  const char fillers[] = {'\r', 'a'};
  WriteUsersFile({""});
  StartCoordinator(2);
  for (char filler : fillers) {
    SCOPED_TRACE(static_cast<int>(filler));
    ClearRecordedUiEvents();
    const int64_t start = clock_.wall.load();
    LineClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_TRUE(c.Send("ID=1"));
    ASSERT_EQ(c.Read(), "OK");
    std::string got = "<timeout>";
    for (int step = 1; step <= 20 && got == "<timeout>"; ++step) {
      clock_.wall = start + 8 * step;
      ASSERT_TRUE(c.SendRaw(std::string(100, filler)));
      got = c.Read(30);
      if (got != "<timeout>") {
        EXPECT_GE(8 * step, 120);
      }
    }
    EXPECT_EQ(got, "Err=-986 (Timeout)");
    EXPECT_TRUE(c.ClosedWithin());
    EXPECT_EQ(Shown("Server: too long delay"), 1);
  }
}

TEST_F(ListenerTest, AgeLimitStrikesWhileBytesArePending) {
  WriteUsersFile({""});
  StartCoordinator(2);
  LineClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_TRUE(c.Send("ID=1"));
  ASSERT_EQ(c.Read(), "OK");
  // Lines keep coming, and thousands of carriage returns are still waiting
  // when the connection turns 600 seconds old.
  for (int t = 100; t < 600; t += 100) {
    clock_.wall = kStartWall + t;
    ASSERT_TRUE(c.Send("TEAM=t"));
    ASSERT_EQ(c.Read(), "OK");
  }
  ASSERT_TRUE(c.SendRaw(std::string(4000, '\r')));
  SleepMs(20);
  clock_.wall = kStartWall + 600;
  EXPECT_EQ(c.Read(1000), "Err=-986 (Timeout)");
  EXPECT_EQ(Shown("Server: too long connection"), 1);
}

TEST_F(ListenerTest, SlotsPerAddressAreBoundedWhenSet) {
  SetSettingInt("MaxSlotsPerAddress", 2);
  WriteUsersFile({});
  StartCoordinator(2);
  std::vector<std::unique_ptr<LineClient>> near;
  for (int i = 0; i < 4; ++i) {
    near.push_back(std::make_unique<LineClient>());
    ASSERT_TRUE(near.back()->Connect(port_));
    ASSERT_TRUE(near.back()->Send("ID=0"));
  }
  EXPECT_EQ(near[0]->Read(), "ID=1");
  EXPECT_EQ(near[1]->Read(), "ID=2");
  EXPECT_EQ(near[2]->Read(200), "<timeout>");
  EXPECT_EQ(near[3]->Read(10), "<timeout>");
  // Another address is served meanwhile.
  LineClient other;
  ASSERT_TRUE(other.ConnectFrom(port_, "127.0.0.2"));
  ASSERT_TRUE(other.Send("ID=0"));
  EXPECT_EQ(other.Read(), "ID=3");
  // A slot of the first address frees: the waiting ones follow in order.
  ASSERT_TRUE(near[0]->Send("END"));
  EXPECT_EQ(near[2]->Read(), "ID=4");
  EXPECT_EQ(near[3]->Read(200), "<timeout>");
  near[1]->Close();
  EXPECT_EQ(near[3]->Read(), "ID=5");
}

// One address holding connections open, with a line now and then, cannot
// keep others out with the default settings.
TEST_F(ListenerTest, SlowHoldersFromOneAddressLeaveRoomForOthers) {
  WriteUsersFile({""});
  WriteWorkFile({MakeWork("A", 5, {1})});
  StartCoordinator(2);
  std::vector<std::unique_ptr<LineClient>> holders;
  for (int i = 0; i < kClientSlots; ++i) {
    holders.push_back(std::make_unique<LineClient>());
    ASSERT_TRUE(holders.back()->ConnectFrom(port_, "127.0.0.2"));
    ASSERT_TRUE(holders.back()->Send("ID=0"));
  }
  ASSERT_EQ(holders[0]->Read(), "ID=2");
  EXPECT_TRUE(Converse(1, "127.0.0.3"));
}

// Every connection waiting is accepted in the cycle, not one a cycle.
TEST_F(ListenerTest, EveryWaitingConnectionIsTakenInOneCycle) {
  bool reuse = false;
  const int listening = OpenStreamSocket(&reuse);
  ASSERT_GE(listening, 0);
  ASSERT_TRUE(BindAddress(listening, "127.0.0.1", 0));
  ASSERT_TRUE(StartListening(listening));
  ASSERT_TRUE(SetNonBlocking(listening));
  std::vector<std::unique_ptr<LineClient>> knocking;
  for (int i = 0; i < 5; ++i) {
    knocking.push_back(std::make_unique<LineClient>());
    ASSERT_TRUE(
        knocking.back()->ConnectFrom(BoundPort(listening), ("127.0.0." + std::to_string(2 + i)).c_str()));
  }
  ResetClientTable();
  AcceptClient(listening);
  int taken = 0;
  for (int i = 0; i < kClientSlots; ++i) {
    ClientSlot* slot = ClientTableSlot(i);
    if (slot->Socket == -1) continue;
    ++taken;
    close(slot->Socket);
  }
  ResetClientTable();
  close(listening);
  EXPECT_EQ(taken, 5);
}

// A full table (no bound per address here) gives its longest silent slot
// to a newcomer, once that slot has been silent for half a minute.
TEST_F(ListenerTest, AFullTableGivesUpItsLongestSilentSlot) {
  SetSettingInt("MaxSlotsPerAddress", 0);
  WriteUsersFile({});
  StartCoordinator(1);
  std::vector<std::unique_ptr<LineClient>> clients;
  FillEverySlot(&clients, 1);
  if (HasFatalFailure()) return;
  clock_.wall = kStartWall + 29;
  LineClient early;
  ASSERT_TRUE(early.ConnectFrom(port_, "127.0.0.20"));
  ASSERT_TRUE(early.Send("ID=0"));
  EXPECT_EQ(early.Read(200), "<timeout>");
  for (size_t i = 1; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i]->Send("ID=" + std::to_string(i + 1)));
    ASSERT_EQ(clients[i]->Read(), "OK");
  }
  clock_.wall = kStartWall + 30;
  EXPECT_EQ(clients[0]->Read(), "Err=-986 (Timeout)");
  EXPECT_EQ(early.Read(), "ID=129");
  EXPECT_EQ(Shown("Server: every slot is busy; the longest silent connection is given up"), 1);
}

// One address registers at most MaxRegistrationsPerHour users (default 10)
// within an hour; others are not counted with it.
TEST_F(ListenerTest, RegistrationsPerAddressAreBoundedByTheHour) {
  WriteUsersFile({});
  StartCoordinator(2);
  auto register_from = [this](const char* from) {
    LineClient c;
    if (!c.ConnectFrom(port_, from) || !c.Send("ID=0")) return std::string("<no connection>");
    return c.Read();
  };
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(register_from("127.0.0.2"), "ID=" + std::to_string(i));
  EXPECT_EQ(register_from("127.0.0.2"), "Err=-982 (Server error)");
  EXPECT_EQ(register_from("127.0.0.2"), "Err=-982 (Server error)");
  EXPECT_EQ(Shown("Server: 127.0.0.2 registered 10 users within the hour; no more for now"), 1);
  EXPECT_EQ(register_from("127.0.0.3"), "ID=11");
  clock_.wall = kStartWall + 3600;
  EXPECT_EQ(register_from("127.0.0.2"), "ID=12");
}

// Password guessing: after three wrong passwords an address waits, 10 s and
// doubling, before its next try counts; a try meanwhile is refused unchecked,
// even the right one. Another address guesses on its own account.
TEST_F(ListenerTest, WrongPasswordsMakeTheAddressWait) {
  WriteUsersFile({"secret"});
  StartCoordinator(2);
  auto try_password = [this](const char* from, const std::string& password) {
    LineClient c;
    if (!c.ConnectFrom(port_, from) || !c.Send("ID=1") || c.Read() != "OK") return std::string("<no ID>");
    if (!c.Send("PASS=" + password)) return std::string("<not sent>");
    return c.Read();
  };
  const std::string wrong = "Err=-994 (Wrong password)";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(try_password("127.0.0.2", "guess" + std::to_string(i)), wrong);
  EXPECT_EQ(try_password("127.0.0.2", "secret"), wrong);  // waiting: not even looked at
  EXPECT_EQ(try_password("127.0.0.3", "secret"), "OK");
  clock_.wall = kStartWall + 10;
  EXPECT_EQ(try_password("127.0.0.2", "guess5"), wrong);  // the wait doubles
  clock_.wall = kStartWall + 29;
  EXPECT_EQ(try_password("127.0.0.2", "secret"), wrong);
  clock_.wall = kStartWall + 30;
  EXPECT_EQ(try_password("127.0.0.2", "secret"), "OK");
  // The right password starts the count afresh.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(try_password("127.0.0.2", "again" + std::to_string(i)), wrong);
  EXPECT_EQ(try_password("127.0.0.2", "secret"), "OK");
}

// The operator releases held units; a done one, freed, would be handed out
// and credited twice: it is refused, and may be withdrawn instead.
TEST_F(ListenerTest, ADoneUnitIsNotReleased) {
  const int32_t done = static_cast<int32_t>(0x80000001u);
  WriteUsersFile({""});
  WriteWorkFile({MakeWork("A", 5, {1}, done), MakeWork("B", 5, {1}, 1)});
  StartCoordinator(2);
  EXPECT_EQ(AskServer(kServerRelease, 0, 5000), kServerDone);
  EXPECT_EQ(ReadWorkFile()[0].Owner, done);
  EXPECT_EQ(Shown("Server: unit 0 is done; it is not released"), 1);
  EXPECT_EQ(AskServer(kServerRelease, 1, 5000), 0);
  EXPECT_EQ(ReadWorkFile()[1].Owner, 0);
  EXPECT_EQ(AskServer(kServerWithdraw, 0, 5000), 0);
  EXPECT_EQ(ReadWorkFile()[0].Owner, -1);
}

TEST_F(ListenerTest, StatisticsAtStartAndAtTheChangeOfHour) {
  clock_.wall = EpochOf(2026, 6, 15, 12, 59, 50);
  WriteUsersFile({"", ""});
  WriteWorkFile(
      {MakeWork("A", 5, {1}, 1, Packed(2026, 6, 11)), MakeWork("B", 5, {1}, 2, Packed(2026, 6, 15))});
  StartCoordinator(2);
  ASSERT_TRUE(WaitFor([] { return StatisticsDue.load() == 0; }));
  EXPECT_EQ(ReadWorkFile()[0].Owner, 0);  // four days old
  EXPECT_EQ(ReadWorkFile()[1].Owner, 2);
  EXPECT_EQ(Shown("Computing statistics"), 1);

  // An open connection holds the next pass back.
  LineClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_TRUE(c.Send("ID=2"));
  ASSERT_EQ(c.Read(), "OK");
  clock_.wall = EpochOf(2026, 6, 15, 13, 0, 0);
  ASSERT_TRUE(WaitFor([] { return StatisticsDue.load() == 1; }));
  SleepMs(50);
  EXPECT_EQ(StatisticsDue.load(), 1);
  EXPECT_EQ(Shown("Computing statistics"), 1);
  ASSERT_TRUE(c.Send("END"));
  ASSERT_TRUE(c.ClosedWithin());
  EXPECT_TRUE(WaitFor([] { return StatisticsDue.load() == 0; }));
  EXPECT_EQ(Shown("Computing statistics"), 2);
}

TEST_F(ListenerTest, TakenPortEndsOnlyTheCoordinator) {
  int taken = 0;
  const int other = HoldPort(true, false, &taken);
  ASSERT_GE(other, 0);
  EXPECT_EQ(StartServerOnPort(taken, 2), -1);
  EXPECT_EQ(
      Shown("Server: bind failed for 0.0.0.0 port " + std::to_string(taken) + ": Address already in use"), 1);
  StopServer();  // the clock thread still runs until asked
  close(other);
}

TEST_F(ListenerTest, QuittingEndsBothThreads) {
  StartCoordinator(2);
  LineClient c;
  ASSERT_TRUE(c.Connect(port_));
  Quitting.store(1);
  StopServer();  // returns once both threads have seen Quitting and ended
  port_ = -1;
  Quitting.store(0);
  LineClient after;
  EXPECT_FALSE(after.Connect(port_));
  // A new start after a stop serves again.
  StartCoordinator(2);
  LineClient again;
  ASSERT_TRUE(again.Connect(port_));
  ASSERT_TRUE(again.Send("ID=0"));
  EXPECT_EQ(again.Read(), "ID=1");
}

}  // namespace
