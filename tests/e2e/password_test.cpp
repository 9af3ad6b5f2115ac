// Passwords against a real coordinator: the one a volunteer makes for itself
// when it has none, and one changed with --password= between two runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/project.h"

namespace {

using namespace e2e;

class PasswordTest : public ProjectFixture {};

// A text setting of a folder's REVSTACK.INI, or empty.
std::string TextSetting(const std::string& folder, const std::string& key) {
  for (const std::string& line : ReadLines(folder + "/REVSTACK.INI")) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::string();
}

// The password the coordinator holds for a user.
std::string HeldPassword(const std::string& coordinator, int32_t user) {
  std::string data = ReadFile(coordinator + "/USERS.DAT");
  size_t at = static_cast<size_t>(user) * 416;
  if (user <= 0 || at + 416 > data.size()) return "<no record>";
  return std::string(data.c_str() + at);
}

TEST_F(PasswordTest, AMadePasswordIsTheCoordinatorsAndAChangedOneStillCalls) {
  pid_t coordinator = 0;
  int port = StartProjectCoordinator(RandomUnits(2, 8, 2, 3, "U"), &coordinator);
  ASSERT_GT(port, 0) << ReadFile(coordinator_ + "/stdout.log");
  const std::string folder = root_ + "/Ada";
  PrepareVolunteer(folder, "Ada", port, 1);  // no password

  pid_t pid = Start({"-W", folder, "--exit-when-done"}, folder + "/first.log", config_);
  pids_.push_back(pid);
  ASSERT_EQ(WaitExit(pid, 30000), 0) << ReadFile(folder + "/first.log");
  const std::string made = TextSetting(folder, "Password");
  ASSERT_EQ(made.size(), 15u);
  const int32_t user = SettingOf(folder, "UserID", 0);
  ASSERT_GT(user, 0);
  EXPECT_EQ(HeldPassword(coordinator_, user), made);
  const std::string log = ReadFile(folder + "/first.log");
  EXPECT_NE(log.find("a random one was made and stored in REVSTACK.INI"), std::string::npos) << log;
  EXPECT_EQ(log.find(made), std::string::npos);

  // The former password reaches the coordinator before the new one.
  pid = Start({"-W", folder, "--exit-when-done", "--password=Changed42"}, folder + "/second.log", config_);
  pids_.push_back(pid);
  ASSERT_EQ(WaitExit(pid, 30000), 0) << ReadFile(folder + "/second.log");
  EXPECT_EQ(TextSetting(folder, "Password"), "Changed42");
  EXPECT_EQ(HeldPassword(coordinator_, user), "Changed42");
  EXPECT_EQ(ReadFile(folder + "/second.log").find("Wrong password"), std::string::npos)
      << ReadFile(folder + "/second.log");
}

}  // namespace
