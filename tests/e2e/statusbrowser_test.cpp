// The coordinator's status page in a real browser: revstackd as the
// coordinator, volunteers that register, claim and deliver over the protocol
// (one with a hostile name, one with a Latin-1 team), and Debian's chromium in
// headless mode reading the page. Skipped where chromium is missing, unless
// REVSTACK_BROWSER_TESTS is "required" (as scripts/test.sh sets it).
//
// With REVSTACK_STATUS_SCREENSHOT set to a path, the screenshot is kept there
// (docs/status-page.png is made so).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "e2e/support/project.h"
#include "platform/clock.h"
#include "server/users.h"
#include "support/serverfolder.h"
#include "support/tempfolder.h"

namespace e2e {
namespace {

const std::string kHostileName = "<script>document.body.dataset.owned=1</script>";

std::string FindChromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// Runs the command through the shell; its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class StatusBrowserTest : public ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    chromium_ = FindChromium();
  }

  // chromium in headless mode with a profile of its own, nothing fetched
  // from outside, and the given action (--dump-dom or --screenshot=...).
  std::string Browser(const std::string& action, const std::string& url) {
    static int profiles = 0;
    const std::string profile = root_ + "/chromium-" + std::to_string(++profiles);
    std::string command = "timeout 90 '" + chromium_ +
                          "' --headless --disable-gpu --no-first-run --disable-background-networking "
                          "--disable-component-update --disable-sync --user-data-dir='" +
                          profile + "'";
    // Its sandbox refuses to run as root.
    if (geteuid() == 0) command += " --no-sandbox";
    command += " " + action + " '" + url + "' 2>" + root_ + "/chromium.log";
    return Output(command);
  }

  // A volunteer's conversations: registration unless it has an ID (its
  // password is "pw" and the ID), profile, one unit claimed, and when it
  // holds one, that unit's summary first.
  int Volunteer(int port, const std::string& name, const std::string& team, uint32_t ms, int units,
                int id = 0) {
    std::string held;
    for (int u = 0; u <= units; ++u) {
      LineClient c;
      EXPECT_TRUE(c.Connect(port));
      if (id == 0) {
        c.Send("ID=0");
        std::string reply = c.Read();
        EXPECT_EQ(reply.rfind("ID=", 0), 0u) << reply;
        id = atoi(reply.c_str() + 3);
      }
      for (const std::string& line :
           {"ID=" + std::to_string(id), "PASS=pw" + std::to_string(id), std::string("INFO=0"), "USER=" + name,
            "MAIL=" + name + "@example.org", "TEAM=" + team}) {
        c.Send(line);
        EXPECT_EQ(c.Read(), "OK") << line;
      }
      if (!held.empty()) {
        c.Send("RESULT=" + held + ": 1 solutions found in 123456 nodes (" + std::to_string(ms) + " ms)");
        EXPECT_EQ(c.Read(), "OK");
        held.clear();
      }
      if (u < units) {
        c.Send("GETWORK");
        std::string work = c.Read();
        EXPECT_EQ(work.rfind("WORK=", 0), 0u) << work;
        held = work.substr(5, work.find(',') - 5);
      }
      c.Send("END");
      EXPECT_TRUE(c.ClosedWithin());
    }
    return id;
  }

  std::string chromium_;
};

TEST_F(StatusBrowserTest, PageRendersAndNoVolunteerTextRuns) {
  if (chromium_.empty()) {
    // scripts/test.sh installs chromium and asks for this test to run.
    const char* mode = getenv("REVSTACK_BROWSER_TESTS");
    if (mode != nullptr && strcmp(mode, "required") == 0) FAIL() << "chromium is missing";
    GTEST_SKIP() << "chromium is not installed: the browser test needs Debian's chromium "
                    "(scripts/install-deps.sh installs it)";
  }
  std::vector<std::string> units = RandomUnits(24, 9, 4, 2026, "Small");
  for (const std::string& u : RandomUnits(12, 14, 3, 7, "Large")) units.push_back(u);
  for (const std::string& u : RandomUnits(6, 20, 2, 11, "Huge")) units.push_back(u);
  MakeDatabase(coordinator_, units);
  // Results of the last two days, for the chart.
  std::mt19937 random(5);
  std::string done;
  const time_t now = time(nullptr);
  for (int hour = 47; hour >= 1; --hour) {
    const int count = static_cast<int>(random() % 9) + (hour % 24 < 8 ? 0 : 4);
    // In the order they came in, as the coordinator logs them.
    std::vector<time_t> seconds;
    for (int i = 0; i < count; ++i) seconds.push_back(static_cast<time_t>(random() % 3600));
    std::sort(seconds.begin(), seconds.end());
    for (int i = 0; i < count; ++i) {
      char stamp[25];
      FormatCtime(now - hour * 3600 + seconds[static_cast<size_t>(i)], stamp);
      done += std::string(stamp) + ", 1: " + std::to_string(random() % 36) + ": 1 solutions found in " +
              std::to_string(random() % 900000) + " nodes (" + std::to_string(random() % 90000) + " ms)\r\n";
    }
  }
  ASSERT_TRUE(WriteFile(coordinator_ + "/WORKDONE.TXT", done));
  // Two volunteers of long standing (registered before the coordinator kept
  // the time, so what they claim is credited in full); the others register
  // now and earn their age in seconds at most.
  std::string users(3 * sizeof(UserRecord), '\0');
  for (int id = 1; id <= 2; ++id) {
    UserRecord u{};
    snprintf(u.Pass, sizeof u.Pass, "pw%d", id);
    snprintf(u.User, sizeof u.User, "%s", id == 1 ? "Ada" : "Bea");
    snprintf(u.Team, sizeof u.Team, "Loopback");
    u.Credit = id == 1 ? 36000 : 7200;
    memcpy(&users[static_cast<size_t>(id) * sizeof u], &u, sizeof u);
  }
  ASSERT_TRUE(WriteFile(coordinator_ + "/" + kUsersFile, users));
  PrepareCoordinator(coordinator_, 0, 0);
  pid_t pid;
  const int port = StartCoordinator(coordinator_, config_, &pid);
  pids_.push_back(pid);
  ASSERT_GT(port, 0);
  const std::string marker = "Status page: http://127.0.0.1:";
  ASSERT_TRUE(WaitForText(coordinator_ + "/stdout.log", marker, 10000));
  const std::string log = ReadFile(coordinator_ + "/stdout.log");
  const std::string url =
      log.substr(log.find(marker) + 13, log.find('\n', log.find(marker)) - log.find(marker) - 13);
  ASSERT_EQ(url.back(), '/');

  Volunteer(port, "Ada", "Loopback", 5400000, 3, 1);
  Volunteer(port, kHostileName, "\xC9quipe rouge", 7200000, 2);
  Volunteer(port, "Bea", "Loopback", 2700000, 2, 2);
  Volunteer(port, "Cy", "", 900000, 1);
  ASSERT_FALSE(HasFailure()) << ReadFile(coordinator_ + "/stdout.log");
  // The listener publishes at most once a second.
  SleepMs(1500);

  const std::string dom = Browser("--dump-dom", url);
  ASSERT_NE(dom.find("Revstack coordinator"), std::string::npos) << ReadFile(root_ + "/chromium.log");
  EXPECT_NE(dom.find("<svg"), std::string::npos);
  // The hostile name is text: the DOM holds it escaped, as no element, and
  // it did not run.
  EXPECT_NE(dom.find("&lt;script&gt;document.body.dataset.owned=1&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_EQ(dom.find("data-owned"), std::string::npos);
  EXPECT_NE(dom.find("\xC3\x89quipe rouge"), std::string::npos);  // the Latin-1 team as UTF-8
  EXPECT_EQ(dom.find("@example.org"), std::string::npos);

  const char* keep = getenv("REVSTACK_STATUS_SCREENSHOT");
  const std::string shot =
      keep != nullptr && keep[0] != '\0' ? std::string(keep) : root_ + "/status-page.png";
  Browser("--hide-scrollbars --window-size=1100,1900 --screenshot='" + shot + "'", url);
  const std::string png = ReadFile(shot);
  ASSERT_GT(png.size(), 1000u) << ReadFile(root_ + "/chromium.log");
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace e2e
