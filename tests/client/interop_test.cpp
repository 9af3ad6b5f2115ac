// Runs under ThreadSanitizer.
// The volunteer's calls against the program's own coordinator, both in one
// working folder as when Server is on.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/scheduler.h"
#include "client/support/clientfixture.h"
#include "files/queue.h"
#include "files/settings.h"
#include "server/listener.h"
#include "server/users.h"
#include "server/workdb.h"

namespace {

// Zeroing the whole record first matters twice: entries of Permutation past the given values stay
// 0, and strncpy, limited to one byte less than the field, always leaves a terminating zero in
// ProblemName. Values and flips must fit a byte, and values must not outnumber Permutation.
WorkRecord Unit(const char* name, int flips, const std::vector<int>& values) {
  WorkRecord rec;
  memset(&rec, 0, sizeof rec);
  for (size_t i = 0; i < values.size(); ++i) rec.Permutation[i] = static_cast<uint8_t>(values[i]);
  rec.FlipCount = static_cast<uint8_t>(flips);
  strncpy(rec.ProblemName, name, sizeof rec.ProblemName - 1);
  return rec;
}

class InteropTest : public ClientTest {
 protected:
  // The work file is written as raw WorkRecord bytes before the server starts, so the coordinator
  // finds three units. Port 0 leaves the choice of port open; the one returned goes into port_ for
  // Settings to use.
  void SetUp() override {
    ClientTest::SetUp();
    std::vector<WorkRecord> units = {Unit("P5", 6, {2, 1, 3, 5, 4}), Unit("P5", 6, {5, 4, 3, 2, 1}),
                                     Unit("P5", 6, {3, 1, 2, 5, 4})};
    ASSERT_TRUE(WriteFile(kWorkFile, std::string(reinterpret_cast<const char*>(units.data()),
                                                 units.size() * sizeof(WorkRecord))));
    port_ = StartServerOnPort(0, 2);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    StopServer();
    ReleaseWorkDatabase();
    ReleaseUsers();
    ClientTest::TearDown();
  }
  void Settings(const std::vector<std::string>& extra) {
    std::vector<std::string> lines = {"ServerHost=127.0.0.1", "ServerPort=" + std::to_string(port_),
                                      "UserName=Ann", "Password=secret"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    // The coordinator has read the settings already: change them in memory.
    for (const std::string& line : lines) {
      // Splits at the first '=' only, so a value may itself contain one. Each line must have an
      // '='.
      size_t eq = line.find('=');
      SetSetting(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
    }
  }
  int port_ = -1;
};

TEST_F(InteropTest, NewVolunteerRegistersFetchesConfirmsAndDelivers) {
  Settings({"Ranges=2"});
  ASSERT_EQ(ClientConnect(), 0);
  EXPECT_EQ(ResultsLog().find("Client error"), std::string::npos) << ResultsLog();
  EXPECT_GT(GetSettingInt("UserID", 0), 0);
  // Two of the three units are taken, in the order of the work file, and numbered from 0.
  ASSERT_EQ(QueueCount(), 2);
  EXPECT_EQ(*QueueLine(0), "WORK=0,P5,6,2,1,3,5,4");
  EXPECT_EQ(*QueueLine(1), "WORK=1,P5,6,5,4,3,2,1");

  // The next call proves the same password, delivers a result and keeps both
  // units, which the coordinator confirms.
  OutboxAdd("0,P5,6,120,0(1,3,2)");
  ASSERT_EQ(ClientConnect(), 0);
  EXPECT_EQ(ResultsLog().find("Client error"), std::string::npos) << ResultsLog();
  EXPECT_FALSE(OutboxResult().has_value());
  EXPECT_EQ(QueueCount(), 2);
  std::string workdone = ReadFile(kWorkDoneFile);
  EXPECT_NE(workdone.find("0,P5,6,120,0(1,3,2)"), std::string::npos) << workdone;
}

TEST_F(InteropTest, RefusedWorkEndsTheCallCleanly) {
  Settings({"Ranges=5"});
  ASSERT_EQ(ClientConnect(), 0);
  EXPECT_EQ(ResultsLog().find("Client error"), std::string::npos) << ResultsLog();
  // Five ranges are asked for but only three units exist: all three are queued, and the refusal of
  // a further one sets NoMoreWork without counting as an error.
  EXPECT_EQ(QueueCount(), 3);
  EXPECT_EQ(NoMoreWork.load(), 1);
}

TEST_F(InteropTest, WrongPasswordIsRefused) {
  Settings({"Ranges=0"});
  ASSERT_EQ(ClientConnect(), 0);  // registers and stores "secret"
  SetSetting("Password", "guess");
  // ClientConnect returns 0 for a refused password too, so the refusal can be seen only in the
  // results log.
  ASSERT_EQ(ClientConnect(), 0);
  EXPECT_NE(ResultsLog().find("Client error: -981 (Unknown command 2)\r\n"), std::string::npos)
      << ResultsLog();
}

}  // namespace
