// Runs under ThreadSanitizer.
#include "client/scheduler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "client/exchange.h"
#include "client/support/clientfixture.h"
#include "files/queue.h"
#include "files/settingkeys.h"
#include "files/settings.h"
#include "platform/random.h"
#include "support/coordinator.h"
#include "support/loopback.h"
#include "support/packedtime.h"
#include "support/recordingfrontend.h"
#include "view/logview.h"
#include "view/quitting.h"

namespace {

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%08x", value);
  return text;
}

using SchedulerTest = ClientTest;

TEST_F(SchedulerTest, LastConnectionLoadsAsHexadecimal) {
  struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0000abcd", 0xabcd},
      {"0000ABCD", 0xabcd},
      {"12x45678", 0x1245678},
      {"123456789", 0x12345678},
      {"ffffffff", 0xffffffffu},
      {"", 0},
      {"ab", 0xab},
  };
  for (const auto& c : cases) {
    SetSetting("LastConnection", c.text);
    LoadLastConnection();
    EXPECT_EQ(LastConnection(), c.value) << c.text;
  }
}

TEST_F(SchedulerTest, SaveLastConnectionStoresThePackedTime) {
  clock_.wall.store(EpochOf(2026, 12, 22, 1, 2, 3));
  SaveLastConnection();
  char text[32];
  GetSetting("LastConnection", text, sizeof text, nullptr);
  EXPECT_EQ(std::string(text), Hex(Packed(2026, 12, 22, 1, 2, 3)));
  EXPECT_EQ(LastConnection(), Packed(2026, 12, 22, 1, 2, 3));

  Quitting.store(1);
  clock_.wall.fetch_add(3600);
  SaveLastConnection();
  EXPECT_EQ(LastConnection(), Packed(2026, 12, 22, 1, 2, 3));
}

struct WantedCase {
  const char* name;
  int queued;
  const char* ranges;  // the settings text, nullptr for none
  int no_more_work;
  const char* last;  // LastConnection setting, nullptr for none
  int64_t now;
  bool wanted;
};

void PrintTo(const WantedCase& c, std::ostream* os) { *os << c.name; }

class CheckConnectionWantedTest : public ClientTest, public ::testing::WithParamInterface<WantedCase> {};

TEST_P(CheckConnectionWantedTest, Rules) {
  const WantedCase& c = GetParam();
  std::vector<std::string> settings;
  if (c.ranges != nullptr) settings.push_back(std::string("Ranges=") + c.ranges);
  if (c.last != nullptr) settings.push_back(std::string("LastConnection=") + c.last);
  WriteLines("REVSTACK.INI", settings);
  LoadLastConnection();
  for (int i = 0; i < c.queued; ++i) QueueAdd(("WORK=" + std::to_string(i) + ",P3,4,1,2,3").c_str());
  NoMoreWork.store(c.no_more_work);
  clock_.wall.store(c.now);
  CheckConnectionWanted();
  EXPECT_EQ(ConnectWanted.load(), c.wanted ? 1 : 0) << c.name;
}

const std::string kMarch5At10 = Hex(Packed(2026, 3, 5, 10));
const std::string kJan31At23 = Hex(Packed(2026, 1, 31, 23));

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckConnectionWantedTest,
    ::testing::Values(
        WantedCase{"half the ranges", 5, "10", 0, kMarch5At10.c_str(), EpochOf(2026, 3, 5, 10), true},
        WantedCase{"above half", 6, "10", 0, kMarch5At10.c_str(), EpochOf(2026, 3, 5, 10), false},
        WantedCase{"default ranges", 5, nullptr, 0, kMarch5At10.c_str(), EpochOf(2026, 3, 5, 10), true},
        WantedCase{"23 hours", 6, "10", 0, kMarch5At10.c_str(), EpochOf(2026, 3, 6, 9), false},
        WantedCase{"a day", 6, "10", 0, kMarch5At10.c_str(), EpochOf(2026, 3, 6, 10), true},
        WantedCase{"no more work, 1 hour", 0, "10", 1, kMarch5At10.c_str(), EpochOf(2026, 3, 5, 11), false},
        WantedCase{"no more work, 2 hours", 0, "10", 1, kMarch5At10.c_str(), EpochOf(2026, 3, 5, 12), true},
        WantedCase{"new month is negative", 6, "10", 0, kJan31At23.c_str(), EpochOf(2026, 2, 1, 0), true},
        WantedCase{"a month later reads 0", 6, "10", 0, kMarch5At10.c_str(), EpochOf(2026, 4, 5, 10), false},
        WantedCase{"a month later, short queue", 5, "10", 0, kMarch5At10.c_str(), EpochOf(2026, 4, 5, 10),
                   true},
        WantedCase{"clock set back", 6, "10", 0, kMarch5At10.c_str(), EpochOf(2026, 3, 5, 9), true},
        WantedCase{"never called", 6, "10", 0, nullptr, EpochOf(2026, 3, 5, 10), true},
        WantedCase{"ranges 0 wants no work", 0, "0", 0, kMarch5At10.c_str(), EpochOf(2026, 3, 5, 10), false},
        WantedCase{"ranges 0 still daily", 0, "0", 0, kMarch5At10.c_str(), EpochOf(2026, 3, 6, 10), true},
        WantedCase{"ranges below 0 is 0", 0, "-5", 0, kMarch5At10.c_str(), EpochOf(2026, 3, 5, 10), false},
        WantedCase{"ranges above 100 is 100", 50, "250", 0, kMarch5At10.c_str(), EpochOf(2026, 3, 5, 10),
                   true}),
    [](const ::testing::TestParamInfo<WantedCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(SchedulerTest, CheckNeverClearsTheFlag) {
  WriteLines("REVSTACK.INI", {"Ranges=0", "LastConnection=" + kMarch5At10});
  LoadLastConnection();
  clock_.wall.store(EpochOf(2026, 3, 5, 10));
  ConnectWanted.store(1);
  CheckConnectionWanted();
  EXPECT_EQ(ConnectWanted.load(), 1);
}

TEST_F(SchedulerTest, ConnectFailedLinesAreTransientWithoutVerbose) {
  SetSetting("Password", "secret");
  for (int verbose : {0, 1}) {
    ResetLogView();
    SetSettingInt("Verbose", verbose);
    SetSettingInt("ServerPort", FreeLoopbackPort());
    EXPECT_EQ(ClientConnect(), 0);
    std::vector<std::string> expected = {"Client: connect failed", "Client: Closing connection..."};
    if (verbose) expected.insert(expected.begin(), "Client: connecting to server");
    EXPECT_EQ(LogLines(), expected) << verbose;
    // The next message replaces the closing line when it is transient.
    LogPrint("next\n");
    expected.push_back("next");
    if (!verbose) expected.erase(expected.end() - 2);
    EXPECT_EQ(LogLines(), expected) << verbose;
    EXPECT_EQ(ClientBusy.load(), 0);
  }
}

TEST_F(SchedulerTest, AVolunteerWithoutAPasswordMakesOneBeforeItsFirstCall) {
  WriteLines("REVSTACK.INI", {"ServerHost=127.0.0.1", "ServerPort=" + std::to_string(FreeLoopbackPort())});
  EXPECT_EQ(ClientConnect(), 0);
  char password[kSettingTextSize];
  ReadSettingText("Password", password, sizeof password);
  ASSERT_EQ(strlen(password), 15u);
  for (const char* c = password; *c != '\0'; ++c)
    EXPECT_NE(strchr(kPasswordAlphabet, *c), nullptr) << password;
  struct stat info;
  ASSERT_EQ(stat("REVSTACK.INI", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string told = "Client: no password was set; a random one was made and stored in REVSTACK.INI";
  // Told once, the password itself never.
  EXPECT_NE(ResultsLog().find(told + "\r\n"), std::string::npos) << ResultsLog();
  EXPECT_EQ(ResultsLog().find(password), std::string::npos);
  EXPECT_EQ(ClientConnect(), 0);
  char again[kSettingTextSize];
  ReadSettingText("Password", again, sizeof again);
  EXPECT_STREQ(again, password);
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1) << lines.size();
  for (const std::string& line : lines) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

TEST_F(SchedulerTest, UnresolvedHostFailsToConnectEvenWithACoordinatorOnThisMachine) {
  StandardCoordinator standard;
  ScriptedCoordinator coordinator(standard);
  // An empty name resolves to nothing; address 0 must not reach the local one.
  WriteLines("REVSTACK.INI",
             {"ServerHost=", "ServerPort=" + std::to_string(coordinator.Port()), "Verbose=1", "Password=p"});
  EXPECT_EQ(ClientConnect(), 0);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Client: connecting to server", "Client: connect failed",
                                                  "Client: Closing connection..."}));
  EXPECT_TRUE(coordinator.Lines().empty());
}

TEST_F(SchedulerTest, SecondCallWhileBusyIsRefused) {
  ClientBusy.store(1);
  EXPECT_EQ(ClientConnect(), -966);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(SchedulerTest, ExchangeErrorIsRecorded) {
  ScriptedCoordinator coordinator([](const std::string&) -> ScriptReply { return {"", true}; });
  WriteLines("REVSTACK.INI", {"ServerHost=127.0.0.1", "ServerPort=" + std::to_string(coordinator.Port())});
  EXPECT_EQ(ClientConnect(), 0);
  EXPECT_NE(ResultsLog().find("Client error: -983 (Server has left)\r\n"), std::string::npos);
}

int CountLogged(const std::string& prefix) {
  int count = 0;
  for (const UiEvent& e : RecordedUiEvents()) {
    if ((e.kind == "scroll" || e.kind == "refresh") && e.text.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Starts the connection thread and stops it again at the end of the test.
class ConnectionThreadTest : public ClientTest {
 protected:
  void TearDown() override {
    Quitting.store(1);
    for (int i = 0; i < 100 && ConnectionThreadRunning(); ++i) usleep(20000);
    EXPECT_FALSE(ConnectionThreadRunning());
    ClientTest::TearDown();
  }
  static bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (done()) return true;
      usleep(10000);
    }
    return done();
  }
  // Waits until the thread has made two more ticks, so that at least one
  // whole tick looked at the flags and the clock as they are now.
  static bool WaitTwoTicks() {
    const uint32_t from = ConnectionThreadTicks();
    return WaitFor([from] { return ConnectionThreadTicks() - from >= 2; });
  }
};

// The seconds of the wait announced by the latest failure line, or -1.
int AnnouncedWait(const std::string& where) {
  int seconds = -1;
  const std::string head = "Client: the call to " + where + " failed (";
  for (const UiEvent& e : RecordedUiEvents()) {
    if ((e.kind != "scroll" && e.kind != "refresh") || e.text.rfind(head, 0) != 0) continue;
    size_t at = e.text.find("); next try in ");
    if (at == std::string::npos) continue;
    seconds = atoi(e.text.c_str() + at + 15);
  }
  return seconds;
}

TEST_F(ConnectionThreadTest, UnreachableCoordinatorCountsTheCallAndTriesAgainAfterAWait) {
  const int port = FreeLoopbackPort();
  const std::string where = "localhost port " + std::to_string(port);
  WriteLines("REVSTACK.INI", {"ServerPort=" + std::to_string(port)});
  clock_.wall.store(EpochOf(2026, 3, 5, 10));
  LoadLastConnection();
  StartConnectionThread();
  StartConnectionThread();  // a second start does nothing
  ASSERT_TRUE(WaitFor([] { return CountLogged("Client: connect failed") == 1; }));
  // The call's time is stored once the call has returned, a moment after its
  // failure is logged.
  auto last_connection = [] {
    char text[32];
    GetSetting("LastConnection", text, sizeof text, nullptr);
    return std::string(text);
  };
  const std::string called_at = Hex(Packed(2026, 3, 5, 10));
  WaitFor([&] { return last_connection() == called_at; });
  EXPECT_EQ(last_connection(), called_at);
  ASSERT_TRUE(WaitFor([&] { return AnnouncedWait(where) > 0; }));
  EXPECT_EQ(CountLogged("Client: the call to " + where + " failed (Connection refused); next try in "), 1);

  // Each wait lies in the three quarters to the whole of 30 s, 60 s, 120 s...;
  // the call comes only once the clock has gone that far.
  for (int base : {30, 60, 120, 240}) {
    SCOPED_TRACE(base);
    int attempts = CountLogged("Client: connect failed");
    int wait = AnnouncedWait(where);
    EXPECT_GE(wait, base * 3 / 4);
    EXPECT_LE(wait, base);
    uint32_t failed_at = clock_.tick.load();
    clock_.tick.store(failed_at + static_cast<uint32_t>(wait - 1) * 1000u);
    ASSERT_TRUE(WaitTwoTicks());
    EXPECT_EQ(CountLogged("Client: connect failed"), attempts);
    clock_.tick.store(failed_at + static_cast<uint32_t>(wait) * 1000u);
    ASSERT_TRUE(WaitFor([&] { return CountLogged("Client: connect failed") == attempts + 1; }));
    ASSERT_TRUE(WaitFor([&] { return FailedCallsInARow() == attempts + 1; }));
    // The count moves before the failure line with the next wait is logged.
    ASSERT_TRUE(WaitFor([&] { return CountLogged("Client: the call to " + where) == attempts + 1; }));
  }
  EXPECT_EQ(FailedCallsInARow(), 5);
}

// The random part of each wait, as the seam hands it out: none, all of it
// (a quarter of the wait), and a part.
uint32_t g_cuts[3] = {0, ~0u, 1500};
std::atomic<int> g_cut_calls{0};
uint32_t TableCut(uint32_t most) {
  const uint32_t cut = g_cuts[g_cut_calls.fetch_add(1) % 3];
  return cut < most ? cut : most;
}

TEST_F(ConnectionThreadTest, ACoordinatorThatFailsEveryCallIsCalledAtTheEndOfEachWait) {
  std::atomic<int> calls{0};
  ScriptedCoordinator coordinator([&calls](const std::string&) -> ScriptReply {
    ++calls;
    return {"", true};
  });
  const std::string where = "127.0.0.1 port " + std::to_string(coordinator.Port());
  WriteLines("REVSTACK.INI", {"ServerHost=127.0.0.1", "ServerPort=" + std::to_string(coordinator.Port())});
  g_cut_calls = 0;
  SetRetryCutSeam(TableCut);
  StartConnectionThread();
  // The waits after the first, second and third failure, in milliseconds.
  const uint32_t waits[] = {30000, 60000 - 15000, 120000 - 1500};
  const int announced[] = {30, 45, 119};
  for (int failure = 1; failure <= 3; ++failure) {
    SCOPED_TRACE(failure);
    ASSERT_TRUE(WaitFor([&] { return CountLogged("Client: the call to " + where) == failure; }));
    EXPECT_EQ(FailedCallsInARow(), failure);
    EXPECT_EQ(AnnouncedWait(where), announced[failure - 1]);
    EXPECT_EQ(calls.load(), failure);
    const uint32_t failed_at = clock_.tick.load();
    clock_.tick.store(failed_at + waits[failure - 1] - 1);
    ASSERT_TRUE(WaitTwoTicks());
    EXPECT_EQ(calls.load(), failure);  // one millisecond early: no call
    clock_.tick.store(failed_at + waits[failure - 1]);
  }
  ASSERT_TRUE(WaitFor([&] { return CountLogged("Client: the call to " + where) == 4; }));
  EXPECT_EQ(calls.load(), 4);
  EXPECT_EQ(g_cut_calls.load(), 4);
  EXPECT_EQ(CountLogged("Client: the call to " + where + " failed (Server has left); next try in "), 4);
}

TEST_F(ConnectionThreadTest, TheWaitEndsAtOneHour) {
  const int port = FreeLoopbackPort();
  const std::string where = "localhost port " + std::to_string(port);
  WriteLines("REVSTACK.INI", {"ServerPort=" + std::to_string(port)});
  StartConnectionThread();
  int last = 0;
  for (int failures = 1; failures <= 10; ++failures) {
    ASSERT_TRUE(WaitFor([&] { return FailedCallsInARow() == failures; }));
    ASSERT_TRUE(WaitFor([&] { return CountLogged("Client: the call to " + where) == failures; }));
    last = AnnouncedWait(where);
    clock_.tick.store(clock_.tick.load() + 3600u * 1000u);
  }
  EXPECT_GE(last, 2700);
  EXPECT_LE(last, 3600);
}

TEST_F(ConnectionThreadTest, AGoodCallEndsTheWaitAndAUserCallIsMadeAtOnce) {
  const int closed = FreeLoopbackPort();
  const std::string where = "127.0.0.1 port " + std::to_string(closed);
  WriteLines("REVSTACK.INI", {"ServerHost=127.0.0.1", "ServerPort=" + std::to_string(closed)});
  StartConnectionThread();
  ASSERT_TRUE(WaitFor([] { return FailedCallsInARow() == 1; }));
  clock_.tick.store(clock_.tick.load() + 30000u);
  ASSERT_TRUE(WaitFor([] { return FailedCallsInARow() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return AnnouncedWait(where) >= 45; }));

  // The user's call does not wait for the clock.
  StandardCoordinator standard;
  ScriptedCoordinator coordinator(standard);
  SetSettingInt("ServerPort", coordinator.Port());
  CallCoordinatorNow();
  ASSERT_TRUE(WaitFor([&] { return FailedCallsInARow() == 0; }));
  EXPECT_FALSE(coordinator.Lines().empty());

  // After the good call, the next failure waits the first wait again.
  SetSettingInt("ServerPort", closed);
  ConnectWanted.store(1);
  ASSERT_TRUE(WaitFor([] { return FailedCallsInARow() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return CountLogged("Client: the call to " + where) == 3; }));
  EXPECT_LE(AnnouncedWait(where), 30);
}

TEST_F(ConnectionThreadTest, ACoordinatorThatEndsEveryCallWithAnErrorIsWaitedFor) {
  ScriptedCoordinator coordinator([](const std::string&) -> ScriptReply { return {"", true}; });
  const std::string where = "127.0.0.1 port " + std::to_string(coordinator.Port());
  WriteLines("REVSTACK.INI", {"ServerHost=127.0.0.1", "ServerPort=" + std::to_string(coordinator.Port())});
  StartConnectionThread();
  ASSERT_TRUE(WaitFor([] { return FailedCallsInARow() == 1; }));
  ASSERT_TRUE(WaitTwoTicks());
  EXPECT_EQ(FailedCallsInARow(), 1);
  EXPECT_EQ(CountLogged("Client: the call to " + where + " failed (Server has left); next try in "), 1);
}

TEST_F(ConnectionThreadTest, RangesZeroCallsOnceAndThenWaitsForTheDay) {
  WriteLines("REVSTACK.INI", {"Ranges=0", "ServerPort=" + std::to_string(FreeLoopbackPort())});
  clock_.wall.store(EpochOf(2026, 3, 5, 10));
  LoadLastConnection();  // never called: the daily rule makes one call due
  StartConnectionThread();
  EXPECT_TRUE(WaitFor([] { return CountLogged("Client: connect failed") >= 1; }));
  // The call's end is stored a moment after its line; then more ticks pass.
  EXPECT_TRUE(WaitFor([] { return ConnectWanted.load() == 0; }));
  ASSERT_TRUE(WaitTwoTicks());
  ASSERT_TRUE(WaitTwoTicks());
  EXPECT_EQ(CountLogged("Client: connect failed"), 1);
  EXPECT_EQ(ConnectWanted.load(), 0);
}

// A coordinator that keeps no queue of its own is no volunteer: neither the
// daily rule nor a user's request makes it call anyone, itself least.
TEST_F(ConnectionThreadTest, ACoordinatorWithoutAQueueOfItsOwnMakesNoCalls) {
  WriteLines("REVSTACK.INI", {"Server=1", "Ranges=0", "ServerPort=" + std::to_string(FreeLoopbackPort())});
  clock_.wall.store(EpochOf(2026, 3, 5, 10));
  LoadLastConnection();  // never called: the daily rule makes one call due
  StartConnectionThread();
  const std::string told = "Client: no calls: this coordinator keeps no queue of its own (Ranges=0)";
  EXPECT_TRUE(WaitFor([&told] { return CountLogged(told) == 1; }));
  CallCoordinatorNow();
  ASSERT_TRUE(WaitFor([] { return ConnectWanted.load() == 0; }));
  ASSERT_TRUE(WaitTwoTicks());
  EXPECT_EQ(CountLogged("Client: connecting to server"), 0);
  EXPECT_EQ(CountLogged("Client: connect failed"), 0);
  EXPECT_EQ(CountLogged(told), 1);
  EXPECT_EQ(LastConnection(), 0u);
}

// After "No more work" the queue waits an hour, but a result in the outbox
// goes within five minutes: not before two, so that a coordinator that ran
// out of work is not called by everyone at once.
TEST_F(ConnectionThreadTest, AResultWaitingAfterNoMoreWorkGoesWithinMinutes) {
  ScriptedCoordinator coordinator(StandardCoordinator{});
  WriteLines("REVSTACK.INI", {"UserID=5", "Password=secret", "Ranges=2", "ServerHost=127.0.0.1",
                              "ServerPort=" + std::to_string(coordinator.Port())});
  clock_.wall.store(EpochOf(2026, 3, 5, 10));
  StartConnectionThread();
  ASSERT_TRUE(WaitFor([] { return NoMoreWork.load() == 1 && ConnectWanted.load() == 0; }));
  ASSERT_TRUE(WaitTwoTicks());
  const uint32_t answered_at = clock_.tick.load();
  OutboxAdd("7: 0 solutions found in 12 nodes (1 ms)\n");
  const auto delivered = [&coordinator] {
    for (const std::string& line : coordinator.Lines()) {
      if (line == "RESULT=7: 0 solutions found in 12 nodes (1 ms)") return true;
    }
    return false;
  };
  clock_.tick.store(answered_at + 119u * 1000u);
  ASSERT_TRUE(WaitTwoTicks());
  EXPECT_EQ(ConnectWanted.load(), 0);
  EXPECT_FALSE(delivered());
  clock_.tick.store(answered_at + 301u * 1000u);
  EXPECT_TRUE(WaitFor(delivered));
  EXPECT_TRUE(WaitFor([] { return !OutboxResult().has_value(); }));
}

TEST_F(ConnectionThreadTest, RefusedCallBacksOff) {
  WriteLines("REVSTACK.INI", {"ServerPort=" + std::to_string(FreeLoopbackPort())});
  ClientBusy.store(1);  // as if another call were running
  StartConnectionThread();
  ConnectWanted.store(1);
  ASSERT_TRUE(WaitTwoTicks());  // the call was tried and refused
  ClientBusy.store(0);
  // Well inside the two minutes (1200 ticks) of back-off.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(WaitTwoTicks());
  EXPECT_EQ(CountLogged("Client: connecting to server"), 0);
  EXPECT_EQ(ConnectWanted.load(), 1);
  char text[32];
  GetSetting("LastConnection", text, sizeof text, nullptr);
  EXPECT_STREQ(text, "");
  // A call the user asks for does not wait out the back-off.
  CallCoordinatorNow();
  EXPECT_TRUE(WaitFor([] { return CountLogged("Client: connecting to server") == 1; }));
}

}  // namespace
