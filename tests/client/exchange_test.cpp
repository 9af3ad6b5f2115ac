// Runs under ThreadSanitizer.
#include "client/exchange.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "client/scheduler.h"
#include "client/support/clientfixture.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/settings.h"
#include "protocol/errors.h"
#include "support/coordinator.h"
#include "support/smallfs.h"
#include "view/quitting.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kUnit0 = "WORK=1,P5,6,2,1,3,5,4";
const std::string kUnit1 = "WORK=2,P5,6,5,4,3,2,1";
const std::string kUnit2 = "WORK=3,P5,6,3,1,2,5,4";

std::string Sig(const std::string& text) {
  std::string s = Signed(text);
  s.pop_back();  // as the coordinator records it: without the line end
  return s;
}

class ExchangeTest : public ClientTest {
 protected:
  void Settings(const Lines& extra) {
    Lines lines = {"UserName=Ann", "UserEmailAddr=ann@mail.test", "TeamName=Flippers", "Password=secret"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    WriteLines("REVSTACK.INI", lines);
  }

  // One exchange on a fresh connection; waits until the coordinator has seen
  // the connection end, so that every line sent is in its record.
  int Run(ScriptedCoordinator& coordinator) {
    int fd = ConnectTo(coordinator.Port());
    EXPECT_GE(fd, 0);
    int result = ClientExchange(fd);
    close(fd);
    for (int i = 0; i < 500 && !coordinator.Closed(); ++i) usleep(2000);
    return result;
  }

  static Lines Queue() {
    Lines lines;
    for (int i = 0; i < QueueCount(); ++i) lines.push_back(*QueueLine(i));
    return lines;
  }
};

const Lines kProfile = {"INFO=0", "USER=Ann", "MAIL=ann@mail.test", "TEAM=Flippers"};

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(ExchangeTest, FirstCallGetsAnIdAndEchoesReplies) {
  Settings({"Ranges=0", "Verbose=1"});
  ScriptedCoordinator coordinator(StandardCoordinator{});
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(coordinator.Lines(),
            Join({{"ID=0", "ID=17", "PASS=secret"}, kProfile, {Sig("GETRANGE=0"), "END"}}));
  EXPECT_EQ(GetSettingInt("UserID", -1), 17);
  EXPECT_EQ(NoMoreWork.load(), 0);
  Lines log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "C:ID=17"), log.end());
}

TEST_F(ExchangeTest, IdRepliesWithoutDigitsOrTooManyDigits) {
  Settings({"Ranges=0"});
  int calls = 0;
  ScriptedCoordinator coordinator([&](const std::string& line) -> ScriptReply {
    if (line.rfind("ID=", 0) == 0) {
      ++calls;
      if (calls == 1) return {"ID=\n"};            // reads as 0
      if (calls == 2) return {"ID=2147483647\n"};  // the largest that fits
      return {"OK\n"};
    }
    return StandardCoordinator{}(line);
  });
  EXPECT_EQ(Run(coordinator), 0);
  Lines lines = coordinator.Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4), (Lines{"ID=0", "ID=0", "ID=2147483647", "PASS=secret"}));
  EXPECT_EQ(GetSettingInt("UserID", -1), 2147483647);
  // An ID that does not fit would be stored as another number: refused.
  for (const char* reply :
       {"ID=2147483648", "ID=4294967297", "ID=99999999999", "ID=99999999999999999999999"}) {
    SCOPED_TRACE(reply);
    ResetLineFiles();
    Settings({"Ranges=0"});
    ScriptedCoordinator refusing([&](const std::string& line) -> ScriptReply {
      if (line == "ID=0") return {std::string(reply) + "\n"};
      return StandardCoordinator{}(line);
    });
    EXPECT_EQ(Run(refusing), kUnknownCommand1);
    EXPECT_EQ(refusing.Lines(), Lines{"ID=0"});
    EXPECT_EQ(GetSettingInt("UserID", -1), -1);  // nothing stored
  }
}

TEST_F(ExchangeTest, OutboxPasswordGoesFirstAndIsRemoved) {
  Settings({"UserID=5", "Ranges=0"});
  WriteLines("LOG.TXT", {"PASSWORD=old", "5,P5,6,120,0(3,4)"});
  ScriptedCoordinator coordinator(StandardCoordinator{});
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(coordinator.Lines(), Join({{"ID=5", "PASS=old", "PASS=secret"},
                                       kProfile,
                                       {"RESULT=5,P5,6,120,0(3,4)", Sig("GETRANGE=0"), "END"}}));
  EXPECT_FALSE(OutboxPassword().has_value());
  EXPECT_FALSE(OutboxResult().has_value());
}

TEST_F(ExchangeTest, ResultsOneByOneBeforeWork) {
  Settings({"UserID=5", "Ranges=1"});
  WriteLines("LOG.TXT", {">(1,P5)", ">(2,P5)", "1,P5,6,120,0(3)"});
  StandardCoordinator standard;
  standard.work = {kUnit0};
  ScriptedCoordinator coordinator(standard);
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(coordinator.Lines(), Join({{"ID=5", "PASS=secret"},
                                       kProfile,
                                       {"RESULT=>(1,P5)", "RESULT=>(2,P5)", "RESULT=1,P5,6,120,0(3)",
                                        "GETWORK", Sig("CONFIRM=" + kUnit0), Sig("GETRANGE=0"), "END"}}));
  EXPECT_EQ(Queue(), Lines{kUnit0});
  EXPECT_FALSE(OutboxResult().has_value());
}

TEST_F(ExchangeTest, RefusedResultKeepsTheRestInTheOutbox) {
  Settings({"UserID=5", "Ranges=1"});
  WriteLines("LOG.TXT", {">(1,P5)", ">(2,P5)", ">(3,P5)"});
  ScriptedCoordinator coordinator([](const std::string& line) -> ScriptReply {
    if (line == "RESULT=>(2,P5)") return {"Err=-987 (Bad result)\n", true};
    return StandardCoordinator{}(line);
  });
  EXPECT_EQ(Run(coordinator), -977);
  Lines lines = coordinator.Lines();
  EXPECT_EQ(lines.back(), "RESULT=>(2,P5)");
  EXPECT_EQ(OutboxResult(), std::optional<std::string>(">(2,P5)"));
  std::string log = ResultsLog();
  EXPECT_NE(log.find("Cannot send line to the server\r\n"), std::string::npos);
  EXPECT_NE(log.find(std::string("Please contact ") + kContactAddress + "\r\n"), std::string::npos);
}

TEST_F(ExchangeTest, RangesZeroConfirmsWithoutAskingForWork) {
  Settings({"UserID=5", "Ranges=0"});
  QueueAdd(kUnit0.c_str());
  QueueAdd(kUnit1.c_str());
  ScriptedCoordinator coordinator(StandardCoordinator{});
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(coordinator.Lines(),
            Join({{"ID=5", "PASS=secret"},
                  kProfile,
                  {Sig("CONFIRM=" + kUnit0), Sig("CONFIRM=" + kUnit1), Sig("GETRANGE=0"), "END"}}));
}

TEST_F(ExchangeTest, WithdrawnUnitIsRemovedWithRangesOne) {
  Settings({"UserID=5", "Ranges=1"});
  QueueAdd(kUnit0.c_str());
  QueueAdd(kUnit1.c_str());
  StandardCoordinator standard;
  standard.withdrawn = {kUnit1};
  ScriptedCoordinator coordinator(standard);
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(coordinator.Lines(),
            Join({{"ID=5", "PASS=secret"},
                  kProfile,
                  {Sig("CONFIRM=" + kUnit0), Sig("CONFIRM=" + kUnit1), Sig("GETRANGE=0"), "END"}}));
  EXPECT_EQ(Queue(), Lines{kUnit0});
}

TEST_F(ExchangeTest, WithdrawnUnitIsReplacedWithRangesTwo) {
  Settings({"UserID=5", "Ranges=2"});
  QueueAdd(kUnit0.c_str());
  QueueAdd(kUnit1.c_str());
  StandardCoordinator standard;
  standard.withdrawn = {kUnit1};
  standard.work = {kUnit2};
  ScriptedCoordinator coordinator(standard);
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(coordinator.Lines(), Join({{"ID=5", "PASS=secret"},
                                       kProfile,
                                       {Sig("CONFIRM=" + kUnit0), Sig("CONFIRM=" + kUnit1), "GETWORK",
                                        Sig("CONFIRM=" + kUnit2), Sig("GETRANGE=0"), "END"}}));
  EXPECT_EQ(Queue(), (Lines{kUnit0, kUnit2}));
}

TEST_F(ExchangeTest, WithdrawalRemovesTheConfirmedUnitWhenTheWorkerFinishedOneMeanwhile) {
  Settings({"UserID=5", "Ranges=0"});
  QueueAdd(kUnit0.c_str());
  QueueAdd(kUnit1.c_str());
  QueueAdd(kUnit2.c_str());
  ScriptedCoordinator coordinator([](const std::string& line) -> ScriptReply {
    if (line == Sig("CONFIRM=" + kUnit1)) {
      QueueRemoveLine(kUnit0.c_str());  // the worker ends unit 0 while the reply travels
      return {"REMOVE=" + kUnit1 + "\n"};
    }
    return StandardCoordinator{}(line);
  });
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(Queue(), Lines{kUnit2});
}

TEST_F(ExchangeTest, DuplicateWorkIsDroppedAndWorkAskedForAgain) {
  Settings({"UserID=5", "Ranges=2"});
  QueueAdd(kUnit0.c_str());
  StandardCoordinator standard;
  standard.work = {kUnit0, kUnit1};
  ScriptedCoordinator coordinator(standard);
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(coordinator.Lines(), Join({{"ID=5", "PASS=secret"},
                                       kProfile,
                                       {"GETWORK", "GETWORK", Sig("CONFIRM=" + kUnit0),
                                        Sig("CONFIRM=" + kUnit1), Sig("GETRANGE=0"), "END"}}));
  EXPECT_EQ(Queue(), (Lines{kUnit0, kUnit1}));
}

TEST_F(ExchangeTest, NoMoreWorkEndsAtOnceAndSetsTheFlag) {
  Settings({"UserID=5", "Ranges=3"});
  StandardCoordinator standard;
  standard.work = {kUnit0};
  ScriptedCoordinator coordinator(standard);
  EXPECT_EQ(Run(coordinator), 0);
  // The coordinator closes after its refusal and never reads the "END".
  EXPECT_EQ(coordinator.Lines(), Join({{"ID=5", "PASS=secret"}, kProfile, {"GETWORK", "GETWORK"}}));
  EXPECT_EQ(NoMoreWork.load(), 1);
  EXPECT_EQ(Queue(), Lines{kUnit0});
}

TEST_F(ExchangeTest, UnitsBeyondThoseAskedForAreNotKept) {
  // A coordinator that answers every range request with a unit would fill
  // the queue without end: the volunteer keeps only what it asked for.
  struct Case {
    const char* ranges;
    Lines queued;
  } cases[] = {{"Ranges=0", {}}, {"Ranges=2", {"WORK=100,P5,6,1", "WORK=101,P5,6,1"}}};
  for (const Case& c : cases) {
    ResetLineFiles();
    unlink("FLIPWORK.INI");
    unlink("SOLUTION.TXT");
    Settings({"UserID=5", c.ranges});
    int handed = 0;
    ScriptedCoordinator coordinator([&](const std::string& line) -> ScriptReply {
      if (line == "GETWORK" || line.rfind("GETRANGE=", 0) == 0) {
        return {Signed("WORK=" + std::to_string(100 + handed++) + ",P5,6,1")};
      }
      return StandardCoordinator{}(line);
    });
    EXPECT_EQ(Run(coordinator), kBadWork) << c.ranges;
    EXPECT_EQ(coordinator.Lines().back(), Sig("GETRANGE=0")) << c.ranges;
    EXPECT_EQ(Queue(), c.queued) << c.ranges;
    EXPECT_NE(
        ResultsLog().find("Client: the coordinator sent a unit that was not asked for; it is not kept\r\n"),
        std::string::npos)
        << ResultsLog();
  }
}

// A volunteer whose folder is full: the unit it cannot store is neither kept
// nor confirmed, and the call ends before its range request, so that the
// coordinator frees the unit.
TEST_F(ExchangeTest, UnitTheQueueCannotStoreEndsTheCallUnconfirmed) {
  SmallFileSystem fs;
  std::string why;
  if (!fs.MountHere("full", "64k", &why)) GTEST_SKIP() << why;
  ResetLineFiles();
  Settings({"UserID=5", "Ranges=1"});
  ASSERT_EQ(GetSettingInt("Ranges", 0), 1);  // read before the disk is full
  fs.Fill();
  StandardCoordinator standard;
  standard.work = {kUnit0};
  ScriptedCoordinator coordinator(standard);
  EXPECT_EQ(Run(coordinator), kClientError);
  EXPECT_EQ(coordinator.Lines(), Join({{"ID=5", "PASS=secret"}, kProfile, {"GETWORK"}}));
  EXPECT_EQ(QueueCount(), 0);
  Lines log = LogLines();
  EXPECT_NE(
      std::find(log.begin(), log.end(),
                "Client: unit 1 could not be stored in the work queue; the call ends and the coordinator "
                "takes it back"),
      log.end());
  ResetLineFiles();
}

TEST_F(ExchangeTest, WorkLineTheQueueCannotHoldWholeIsRefused) {
  Settings({"UserID=5", "Ranges=3"});
  // 1022 characters fit one line of the queue file; 1023 would come back as
  // two pieces.
  const std::string fits = "WORK=7,P5,6," + std::string(1022 - 12, '1');
  const std::string too_long = "WORK=8,P5,6," + std::string(1023 - 12, '1');
  int handed = 0;
  ScriptedCoordinator coordinator([&](const std::string& line) -> ScriptReply {
    if (line == "GETWORK") return {Signed(handed++ == 0 ? fits : too_long)};
    return StandardCoordinator{}(line);
  });
  EXPECT_EQ(Run(coordinator), kBadWork);
  EXPECT_EQ(Queue(), Lines{fits});
  EXPECT_NE(
      ResultsLog().find("Client: a work line of 1023 characters is longer than the queue holds; refused\r\n"),
      std::string::npos)
      << ResultsLog();
  // Read again from the file, the queue holds the one unit whole.
  ResetLineFiles();
  EXPECT_EQ(Queue(), Lines{fits});
}

TEST_F(ExchangeTest, BadWorkSignatureEndsButKeepsEarlierUnits) {
  Settings({"UserID=5", "Ranges=3"});
  std::string forged = Signed(kUnit1);
  forged[forged.size() - 2] = forged[forged.size() - 2] == '0' ? '1' : '0';
  int handed = 0;
  ScriptedCoordinator coordinator([&](const std::string& line) -> ScriptReply {
    if (line == "GETWORK") return {handed++ == 0 ? Signed(kUnit0) : forged};
    return StandardCoordinator{}(line);
  });
  EXPECT_EQ(Run(coordinator), -989);
  EXPECT_EQ(Queue(), Lines{kUnit0});
}

struct ErrCase {
  const char* prefix;  // the volunteer's line that the coordinator refuses
  int expected;
  const char* record;  // a message the results log must hold, or nullptr
};

void PrintTo(const ErrCase& c, std::ostream* os) { *os << c.prefix; }

class ExchangeErrTest : public ExchangeTest, public ::testing::WithParamInterface<ErrCase> {};

TEST_P(ExchangeErrTest, ErrLineGivesTheCodeOfTheState) {
  // One queued unit, one result and Ranges 2: the conversation passes through
  // every state.
  Settings({"UserID=5", "Ranges=2"});
  QueueAdd(kUnit0.c_str());
  WriteLines("LOG.TXT", {">(1,P5)"});
  StandardCoordinator standard;
  standard.work = {kUnit1};
  const std::string prefix = GetParam().prefix;
  ScriptedCoordinator coordinator([&](const std::string& line) -> ScriptReply {
    if (line.rfind(prefix, 0) == 0) return {"Err=-974 (Unknown command 10)\n", true};
    return standard(line);
  });
  EXPECT_EQ(Run(coordinator), GetParam().expected);
  EXPECT_EQ(coordinator.Lines().back().rfind(prefix, 0), 0u);
  if (GetParam().record != nullptr) {
    EXPECT_NE(ResultsLog().find(GetParam().record), std::string::npos) << ResultsLog();
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, ExchangeErrTest,
    ::testing::Values(ErrCase{"ID=", -992, "Internal Error D Err=-974 (Unknown command 10)\r\n"},
                      ErrCase{"PASS=", -981, "Wrong password: unauthorized access\r\nErr=-974"},
                      ErrCase{"INFO=", -973, "Bad informations\r\n"}, ErrCase{"USER=", -980, nullptr},
                      ErrCase{"MAIL=", -979, nullptr}, ErrCase{"TEAM=", -978, nullptr},
                      ErrCase{"RESULT=", -977, "Cannot send line to the server\r\n"},
                      ErrCase{"GETWORK", -976, "Internal Error E Err=-974"},
                      ErrCase{"CONFIRM=", -975, "Internal Error B Err=-974"},
                      ErrCase{"GETRANGE=", -976, "Internal Error F Err=-974"}));

TEST_F(ExchangeTest, WrongIdentificationNamesTheContactAddress) {
  Settings({"UserID=5"});
  ScriptedCoordinator coordinator([](const std::string&) -> ScriptReply { return {"OK \n"}; });
  EXPECT_EQ(Run(coordinator), -992);  // "OK" followed by a blank is not OK
  EXPECT_NE(ResultsLog().find(std::string("Wrong identification, please send an email to ") +
                              kContactAddress + "\r\n"),
            std::string::npos);
}

TEST_F(ExchangeTest, CarriageReturnsInRepliesAreDropped) {
  Settings({"UserID=5", "Ranges=0"});
  ScriptedCoordinator coordinator([](const std::string& line) -> ScriptReply {
    if (line.rfind("ID=", 0) == 0) return {"O\rK\r\n"};
    return StandardCoordinator{}(line);
  });
  EXPECT_EQ(Run(coordinator), 0);
}

TEST_F(ExchangeTest, LineLengthLimit) {
  Settings({"UserID=5"});
  for (size_t length : {size_t{4095}, size_t{4096}}) {
    ScriptedCoordinator coordinator(
        [&](const std::string&) -> ScriptReply { return {std::string(length, 'z') + "\n"}; });
    // 4095 bytes are a line, merely an unexpected one; 4096 are too many.
    EXPECT_EQ(Run(coordinator), length == 4095 ? -992 : -999) << length;
  }
  EXPECT_NE(ResultsLog().find("Client: Input line too long\r\n"), std::string::npos);
}

TEST_F(ExchangeTest, OutgoingLinesTooLongAreRefusedNotCut) {
  Settings({"UserID=5", "Ranges=1"});
  std::string long_result = ">(1," + std::string(1100, 'Q') + ")";
  OutboxAdd(long_result.c_str());
  OutboxAdd(">(2,P5)");
  // A signed work line that fits the queue file but not a confirmation.
  std::string long_unit = "WORK=9,P" + std::string(1000, 'L') + ",6,2,1,3,5,4";
  StandardCoordinator standard;
  standard.work = {long_unit};
  ScriptedCoordinator coordinator(standard);
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(
      coordinator.Lines(),
      Join({{"ID=5", "PASS=secret"}, kProfile, {"RESULT=>(2,P5)", "GETWORK", Sig("GETRANGE=0"), "END"}}));
  EXPECT_FALSE(OutboxResult().has_value());
  EXPECT_EQ(Queue(), Lines{long_unit});
  std::string log = ResultsLog();
  EXPECT_NE(log.find("Client: result line too long to send, removed from the outbox\r\n"), std::string::npos);
  EXPECT_NE(log.find(long_result), std::string::npos);  // the results log keeps it
  EXPECT_NE(log.find("Client: queued unit too long to confirm\r\n"), std::string::npos);
}

TEST_F(ExchangeTest, CoordinatorThatClosesEndsAtOnceWithServerHasLeft) {
  Settings({"UserID=5"});
  for (const char* partial : {"", "O"}) {
    ScriptedCoordinator coordinator([&](const std::string&) -> ScriptReply { return {partial, true}; });
    int fd = ConnectTo(coordinator.Port());
    std::future<int> result = std::async(std::launch::async, [fd] { return ClientExchange(fd); });
    // The clock stands still: only the close can end the exchange.
    bool ended = result.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    EXPECT_TRUE(ended) << '"' << partial << '"';
    if (!ended) Quitting.store(1);
    EXPECT_EQ(result.get(), -983) << '"' << partial << '"';
    Quitting.store(0);
    close(fd);
  }
}

// Runs the exchange on its own thread against a coordinator that never
// answers the identification.
class SilentExchangeTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    Settings({"UserID=5"});
    coordinator_ =
        std::make_unique<ScriptedCoordinator>([](const std::string&) -> ScriptReply { return {}; });
    fd_ = ConnectTo(coordinator_->Port());
    result_ = std::async(std::launch::async, [this] { return ClientExchange(fd_); });
    WaitForLines(1);
  }
  void TearDown() override {
    Quitting.store(1);
    if (result_.valid()) result_.wait();
    close(fd_);
    coordinator_.reset();
    ExchangeTest::TearDown();
  }
  void WaitForLines(size_t n) {
    for (int i = 0; i < 1000 && coordinator_->Lines().size() < n; ++i) usleep(1000);
  }
  bool Running(int ms = 100) {
    return result_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::timeout;
  }
  void Advance(int64_t seconds) { clock_.wall.fetch_add(seconds); }

  std::unique_ptr<ScriptedCoordinator> coordinator_;
  int fd_ = -1;
  std::future<int> result_;
};

TEST_F(SilentExchangeTest, SilenceEndsAfterOneHundredTwentySeconds) {
  Advance(119);
  EXPECT_TRUE(Running());
  Advance(1);
  ASSERT_FALSE(Running(2000));
  EXPECT_EQ(result_.get(), -986);
  EXPECT_EQ(LogLines().back(), "Client: too long delay");
}

// Bytes that end no line, carriage returns among them, do not hold the call
// open: the silence counts from the last complete line, as on the coordinator.
TEST_F(SilentExchangeTest, TrickleWithoutLinesEndsAfterOneHundredTwentySeconds) {
  for (const char* trickle : {"\r", "x"}) {
    SCOPED_TRACE(trickle[0] == '\r' ? "carriage returns" : "a line that never ends");
    for (int step = 1; step <= 5; ++step) {
      Advance(20);
      coordinator_->SendNow(trickle);
      EXPECT_TRUE(Running(60)) << step;
    }
    Advance(19);
    coordinator_->SendNow(trickle);
    EXPECT_TRUE(Running());
    Advance(1);
    coordinator_->SendNow(trickle);
    ASSERT_FALSE(Running(2000));
    EXPECT_EQ(result_.get(), -986);
    EXPECT_EQ(LogLines().back(), "Client: too long delay");
    // The next case gets a call of its own.
    close(fd_);
    fd_ = ConnectTo(coordinator_->Port());
    result_ = std::async(std::launch::async, [this] { return ClientExchange(fd_); });
    WaitForLines(coordinator_->Lines().size() + 1);
  }
}

TEST_F(SilentExchangeTest, AgeEndsAfterSixHundredSecondsDespiteLines) {
  for (int step = 1; step <= 5; ++step) {
    Advance(100);
    coordinator_->SendNow("ID=5\n");  // a complete reply, answered with the ID again
    EXPECT_TRUE(Running(60)) << step;
  }
  Advance(99);
  EXPECT_TRUE(Running());
  Advance(1);
  ASSERT_FALSE(Running(2000));
  EXPECT_EQ(result_.get(), -986);
  EXPECT_EQ(LogLines().back(), "Client: too long connection");
}

TEST_F(SilentExchangeTest, QuittingEndsWithinACycle) {
  EXPECT_TRUE(Running());
  Quitting.store(1);
  ASSERT_FALSE(Running(500));
  EXPECT_EQ(result_.get(), 0);
}

TEST_F(ExchangeTest, QuittingBeforeTheStartEndsAfterTheFirstLine) {
  Settings({"UserID=5"});
  ScriptedCoordinator coordinator(StandardCoordinator{});
  Quitting.store(1);
  EXPECT_EQ(Run(coordinator), 0);
  EXPECT_EQ(coordinator.Lines(), Lines{"ID=5"});
}

}  // namespace
