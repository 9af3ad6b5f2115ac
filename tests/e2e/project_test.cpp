// A whole project on loopback: a coordinator and volunteers, each a revstackd
// process in its own working folder, complete every unit of the database.
// The processes are threaded: under ThreadSanitizer they report their races
// through their exit codes.
// Runs under ThreadSanitizer.
#include "e2e/support/project.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace e2e;

class ProjectTest : public ProjectFixture {};

TEST_F(ProjectTest, VolunteersCompleteEveryUnitAndAreCreditedForIt) {
  std::vector<std::string> units = RandomUnits(6, 12, 2, 2026, "Small");
  std::vector<std::string> larger = RandomUnits(6, 40, 3, 7, "Large");
  units.insert(units.end(), larger.begin(), larger.end());
  pid_t coordinator = 0;
  int port = StartProjectCoordinator(units, &coordinator);
  ASSERT_GT(port, 0) << ReadFile(coordinator_ + "/stdout.log");

  const std::vector<std::string> names = {"Ada", "Bea", "Cy"};
  std::vector<std::string> folders;
  std::vector<pid_t> volunteers;
  for (const std::string& name : names) {
    std::string folder = root_ + "/" + name;
    PrepareVolunteer(folder, name, port, 4);
    folders.push_back(folder);
    pid_t pid = Start({"-W", folder, "--exit-when-done"}, folder + "/stdout.log", config_);
    volunteers.push_back(pid);
    pids_.push_back(pid);
  }
  for (size_t i = 0; i < volunteers.size(); ++i)
    ASSERT_EQ(WaitExit(volunteers[i], 60000), 0) << ReadFile(folders[i] + "/stdout.log");
  pids_.resize(1);
  ASSERT_EQ(Stop(coordinator, SIGTERM, 10000), 0);
  pids_.clear();

  // Every unit is done, each by one of the volunteers.
  std::vector<WorkState> work = ReadWork(coordinator_);
  ASSERT_EQ(work.size(), units.size());
  std::set<int32_t> users;
  for (const std::string& folder : folders) users.insert(SettingOf(folder, "UserID", 0));
  EXPECT_EQ(users.size(), names.size());
  EXPECT_EQ(users.count(0), 0u);
  for (const WorkState& unit : work) {
    EXPECT_LT(unit.owner, 0) << unit.name << " not done";
    EXPECT_EQ(users.count(unit.owner & 0x7fffffff), 1u) << unit.name;
  }

  // Every result line of every volunteer reached WORKDONE.TXT under its number.
  std::vector<DoneLine> done = ReadWorkDone(coordinator_);
  for (const std::string& folder : folders) {
    int32_t user = SettingOf(folder, "UserID", 0);
    std::vector<std::string> results = ResultLines(folder);
    for (const std::string& line : results) {
      bool found = std::any_of(done.begin(), done.end(),
                               [&](const DoneLine& d) { return d.user == user && d.text == line; });
      EXPECT_TRUE(found) << folder << ": " << line;
    }
    // Nothing left behind: no queued unit, no undelivered result.
    EXPECT_TRUE(ReadLines(folder + "/FLIPWORK.INI").empty()) << folder;
    EXPECT_TRUE(ReadLines(folder + "/LOG.TXT").empty()) << folder;
  }

  // The credits add up to the summaries' milliseconds, rounded up per unit.
  std::map<int32_t, uint32_t> credits = ReadCredits(coordinator_);
  std::map<int32_t, uint32_t> expected = ExpectedCredits(coordinator_);
  for (int32_t user : users) EXPECT_EQ(credits[user], expected[user]) << "user " << user;

  // The operator's tools see the same.
  std::string db = RunTool(coordinator_, {"show-db"});
  EXPECT_NE(db.find(std::to_string(units.size()) + " records: 0 free, 0 held, " +
                    std::to_string(units.size()) + " done"),
            std::string::npos)
      << db;
  std::string registry = RunTool(coordinator_, {"show-users"});
  for (const std::string& name : names) EXPECT_NE(registry.find(name), std::string::npos) << registry;
}

}  // namespace
