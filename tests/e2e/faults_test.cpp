// Faults of a running project: volunteers killed in the middle of a unit or
// of a call, a coordinator killed and restarted. Nothing queued and nothing
// computed may be lost, and nothing may be credited twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/support/project.h"

namespace {

using namespace e2e;

class FaultsTest : public ProjectFixture {
 protected:
  // The checks that hold once the project has run to its end: every unit done
  // by the volunteer, every result line of the volunteer in WORKDONE.TXT, the
  // credit as the summaries give it, nothing left queued or undelivered.
  // A unit claimed by a call that was cut short before the volunteer queued it
  // stays held by the volunteer until the claim ages out; that is allowed only
  // for units the volunteer never had in its queue (not in queued, when given).
  void ExpectProjectComplete(const std::string& volunteer, size_t units,
                             const std::set<std::string>* queued = nullptr) {
    int32_t user = SettingOf(volunteer, "UserID", 0);
    ASSERT_NE(user, 0);
    std::vector<WorkState> work = ReadWork(coordinator_);
    ASSERT_EQ(work.size(), units);
    for (const WorkState& unit : work) {
      if (queued != nullptr && unit.owner == user && queued->count(unit.name) == 0) continue;
      EXPECT_EQ(unit.owner, user | INT32_MIN) << unit.name;
    }
    // A kill between recording a summary and adding it to the outbox leaves
    // the unit queued; it is computed again and its new summary, which differs
    // only in the milliseconds, is the one delivered. So a summary counts as
    // delivered when one with the same text up to its milliseconds arrived.
    std::vector<DoneLine> done = ReadWorkDone(coordinator_);
    auto without_ms = [](const std::string& line) {
      return line[0] == '>' ? line : line.substr(0, line.rfind(" ("));
    };
    for (const std::string& line : ResultLines(volunteer)) {
      bool found = std::any_of(done.begin(), done.end(), [&](const DoneLine& d) {
        return d.user == user && without_ms(d.text) == without_ms(line);
      });
      EXPECT_TRUE(found) << line;
    }
    EXPECT_EQ(ReadCredits(coordinator_)[user], ExpectedCredits(coordinator_)[user]);
    EXPECT_TRUE(ReadLines(volunteer + "/FLIPWORK.INI").empty());
    EXPECT_TRUE(ReadLines(volunteer + "/LOG.TXT").empty());
  }
};

// Units of a few milliseconds to some hundreds: long enough to be caught
// computing, short enough to finish within seconds.
std::vector<std::string> MixedUnits() {
  std::vector<std::string> units = RandomUnits(4, 60, 3, 11, "Deep");
  std::vector<std::string> small = RandomUnits(4, 14, 2, 5, "Flat");
  units.insert(units.end(), small.begin(), small.end());
  return units;
}

TEST_F(FaultsTest, AVolunteerKilledInAUnitOrACallLosesNothing) {
  std::vector<std::string> units = MixedUnits();
  pid_t coordinator = 0;
  int port = StartProjectCoordinator(units, &coordinator);
  ASSERT_GT(port, 0);

  // Verbose shows every received protocol line ("C:"), so a call in progress
  // can be seen and cut short.
  std::string volunteer = root_ + "/volunteer";
  PrepareVolunteer(volunteer, "Killed", port, 3, "Verbose=1\r\n");
  std::string log = volunteer + "/stdout.log";

  int killed_in_unit = 0;
  int killed_in_call = 0;
  std::set<std::string> queued;  // every unit the volunteer's queue held after a kill
  for (int round = 0; round < 12 && (killed_in_unit < 2 || killed_in_call < 2); ++round) {
    size_t before = ReadFile(log).size();
    pid_t pid = Start({"-W", volunteer}, log, config_);
    bool in_call = round % 2 == 0;
    const char* mark = in_call ? "C:" : "Problem (";
    bool seen = false;
    for (int waited = 0; waited < 5000 && !seen; waited += 1) {
      seen = ReadFile(log).find(mark, before) != std::string::npos;
      if (!seen) usleep(1000);
    }
    EXPECT_EQ(Stop(pid, SIGKILL, 5000), 128 + SIGKILL);
    for (const std::string& line : ReadLines(volunteer + "/FLIPWORK.INI")) {
      size_t comma = line.find(',');
      size_t end = comma == std::string::npos ? comma : line.find(',', comma + 1);
      if (end != std::string::npos) queued.insert(line.substr(comma + 1, end - comma - 1));
    }
    std::string text = ReadFile(log).substr(before);
    if (!seen) continue;
    if (in_call && text.find("Client: Closing connection") == std::string::npos) ++killed_in_call;
    if (!in_call) {
      // Caught computing when the last unit started has no summary yet.
      size_t start = text.rfind("Problem (");
      if (text.find(" solutions found in ", start) == std::string::npos) ++killed_in_unit;
    }
  }
  EXPECT_GE(killed_in_unit, 1);
  EXPECT_GE(killed_in_call, 1);

  // A last run to the end.
  pid_t pid = Start({"-W", volunteer, "--exit-when-done"}, log, config_);
  pids_.push_back(pid);
  ASSERT_EQ(WaitExit(pid, 60000), 0) << ReadFile(log).substr(
      ReadFile(log).size() > 4000 ? ReadFile(log).size() - 4000 : 0);
  pids_.pop_back();
  ASSERT_EQ(Stop(coordinator, SIGTERM, 10000), 0);
  pids_.clear();
  ExpectProjectComplete(volunteer, units.size(), &queued);
}

TEST_F(FaultsTest, ACoordinatorKilledAndRestartedKeepsClaimsAndCredits) {
  std::vector<std::string> units = MixedUnits();
  pid_t coordinator = 0;
  int port = StartProjectCoordinator(units, &coordinator);
  ASSERT_GT(port, 0);

  std::string volunteer = root_ + "/volunteer";
  PrepareVolunteer(volunteer, "Steady", port, 2);
  std::string log = volunteer + "/stdout.log";
  pid_t pid = Start({"-W", volunteer, "--exit-when-done"}, log, config_);
  pids_.push_back(pid);

  // Wait for a delivered summary, then kill the coordinator between calls.
  ASSERT_TRUE(WaitForText(coordinator_ + "/WORKDONE.TXT", " solutions found in ", 30000));
  ASSERT_TRUE(WaitForText(log, "Client: Closing connection", 30000));
  EXPECT_EQ(Stop(coordinator, SIGKILL, 5000), 128 + SIGKILL);
  pids_.erase(pids_.begin());

  // What the coordinator acknowledged is on disk: the claims of the units the
  // volunteer holds and the credit of every summary logged.
  int32_t user = SettingOf(volunteer, "UserID", 0);
  ASSERT_NE(user, 0);
  std::map<int32_t, uint32_t> credits = ReadCredits(coordinator_);
  EXPECT_EQ(credits[user], ExpectedCredits(coordinator_)[user]);
  std::vector<WorkState> work = ReadWork(coordinator_);
  int claimed = 0;
  for (const WorkState& unit : work)
    if ((unit.owner & 0x7fffffff) == user) ++claimed;
  EXPECT_GE(claimed, 1);

  // The restarted coordinator listens where it did and the volunteer, which
  // went on computing, finishes the project.
  PrepareCoordinator(coordinator_, port);
  ASSERT_EQ(StartCoordinator(coordinator_, config_, &coordinator), port);
  pids_.push_back(coordinator);
  std::vector<WorkState> reloaded = ReadWork(coordinator_);
  for (size_t i = 0; i < work.size(); ++i) {
    if ((work[i].owner & 0x7fffffff) == user) {
      EXPECT_EQ(reloaded[i].owner & 0x7fffffff, user) << work[i].name;
    }
  }
  ASSERT_EQ(WaitExit(pid, 60000), 0) << ReadFile(log);
  pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
  ASSERT_EQ(Stop(coordinator, SIGTERM, 10000), 0);
  pids_.clear();
  ExpectProjectComplete(volunteer, units.size());
  // The credit earned before the kill is still there, and more was added.
  EXPECT_GE(ReadCredits(coordinator_)[user], credits[user]);
}

}  // namespace
