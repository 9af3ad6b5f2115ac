// status and ctl against real revstackd processes: a volunteer stopped and
// continued, a call asked for, another user refused, and a coordinator that
// takes appended units and frees or withdraws one on request.
#include "shell/control.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/project.h"
#include "platform/clock.h"
#include "platform/localsocket.h"
#include "shell/startup.h"
#include "support/heavyunit.h"
#include "support/text.h"
#include "support/waitfor.h"

namespace e2e {
namespace {

class ControlTest : public ProjectFixture {
 protected:
  // Runs ctl (or status) for a folder; its standard output and exit code.
  std::string Ctl(const std::string& folder, const std::vector<std::string>& args, int* code,
                  const char* command = "ctl") {
    std::vector<std::string> line = {command, "-W", folder};
    line.insert(line.end(), args.begin(), args.end());
    return RunTool(root_, line, code);
  }

  // Waits until the copy's status shows the text.
  bool WaitForStatus(const std::string& folder, const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      int code = 0;
      if (Ctl(folder, {"status"}, &code).find(text) != std::string::npos) return true;
      SleepMs(20);
    }
    return false;
  }
  bool WaitForState(const std::string& folder, const std::string& state) {
    return WaitForStatus(folder, "State:    " + state);
  }
};

std::string HeavyUnit() { return HeavyWorkLine(5); }

TEST_F(ControlTest, StopContinueAndStatusOfAVolunteer) {
  std::string folder = root_ + "/ada";
  // No coordinator listens on port 1: the copy computes what it has, on one
  // thread (on every processor the unit could end before the quit).
  PrepareVolunteer(folder, "Ada", 1, 0, "AutoInstall=1\r\nThreads=1\r\n");
  WriteFile(folder + "/FLIPWORK.INI", HeavyUnit() + "\r\n");
  pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  ASSERT_TRUE(WaitForState(folder, "running")) << ReadFile(folder + "/stdout.log");
  // The unit's title comes a moment after computing began.
  EXPECT_TRUE(WaitForStatus(folder, "Title:    Revstack 1.0 - HEAVY"));

  int code = -1;
  std::string out = Ctl(folder, {"status"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("Title:    Revstack 1.0 - HEAVY"), std::string::npos) << out;
  EXPECT_NE(out.find("HEAVY                flips 83"), std::string::npos) << out;

  EXPECT_EQ(Ctl(folder, {"stop"}, &code), "OK\n");
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(WaitForText(folder + "/stdout.log", "Execution halted.", 10000));
  EXPECT_TRUE(WaitForState(folder, "idle"));
  // Stopped, the unit stays at the head of the queue.
  EXPECT_EQ(ReadLines(folder + "/FLIPWORK.INI"), std::vector<std::string>{HeavyUnit()});

  // status reads the folder itself, and sees the copy.
  out = Ctl(folder, {}, &code, "status");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("Running:     yes (pid " + std::to_string(pid) + "), idle"), std::string::npos) << out;
  EXPECT_NE(out.find("User:        Ada, team Loopback"), std::string::npos) << out;
  EXPECT_NE(out.find("Queue:       1 unit"), std::string::npos) << out;
  // Registered without one, it makes a password before its first call, which
  // the connection thread makes a moment after the start.
  std::string json;
  EXPECT_TRUE(WaitFor(
      [&] {
        json = Ctl(folder, {"--json"}, &code, "status");
        return json.find("\"password_set\": true") != std::string::npos;
      },
      15000, 50))
      << json;
  EXPECT_NE(json.find("\"running\": true"), std::string::npos) << json;

  EXPECT_EQ(Ctl(folder, {"continue"}, &code), "OK\n");
  EXPECT_TRUE(WaitForState(folder, "running"));
  // The unit's first line comes a moment after computing began again.
  EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(folder + "/SOLUTION.TXT"), "Problem (HEAVY,83)") >= 2; }));
  EXPECT_EQ(Count(ReadFile(folder + "/SOLUTION.TXT"), "Problem (HEAVY,83)"), 2);

  // A volunteer is no coordinator.
  EXPECT_NE(Ctl(folder, {"reload"}, &code).find("this copy is not a coordinator"), std::string::npos);
  EXPECT_EQ(code, 1);

  EXPECT_EQ(Ctl(folder, {"quit"}, &code), "OK\n");
  EXPECT_EQ(WaitExit(pid, 10000), 0);
  pids_.clear();
  EXPECT_EQ(ReadLines(folder + "/FLIPWORK.INI"), std::vector<std::string>{HeavyUnit()});
  out = Ctl(folder, {}, &code, "status");
  EXPECT_NE(out.find("Running:     no"), std::string::npos) << out;
  Ctl(folder, {"status"}, &code);
  EXPECT_EQ(code, 1);
}

TEST_F(ControlTest, UpdateCallsTheCoordinatorAtOnce) {
  pid_t coordinator;
  int port = StartProjectCoordinator(RandomUnits(2, 8, 2, 3, "U"), &coordinator);
  ASSERT_GT(port, 0);
  std::string folder = root_ + "/bea";
  // Ranges 0: after its first call the copy calls only once a day.
  PrepareVolunteer(folder, "Bea", port, 0);
  pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  ASSERT_TRUE(WaitForText(folder + "/stdout.log", "Client: Closing connection", 30000))
      << ReadFile(folder + "/stdout.log");
  SleepMs(300);
  int calls = Count(ReadFile(folder + "/stdout.log"), "Client: connecting to server");
  int code = -1;
  EXPECT_EQ(Ctl(folder, {"update"}, &code), "OK\n");
  for (int i = 0; i < 500 && Count(ReadFile(folder + "/stdout.log"), "Client: connecting to server") == calls;
       ++i) {
    SleepMs(20);
  }
  EXPECT_EQ(Count(ReadFile(folder + "/stdout.log"), "Client: connecting to server"), calls + 1)
      << ReadFile(folder + "/stdout.log");
}

// After a failed call the next waits half a minute or more; ctl update is
// carried out at once all the same.
TEST_F(ControlTest, UpdateDoesNotWaitForTheRetryAfterAFailedCall) {
  pid_t gone;
  int port = StartProjectCoordinator(RandomUnits(2, 8, 2, 3, "U"), &gone);
  ASSERT_GT(port, 0);
  EXPECT_EQ(Stop(gone, SIGKILL, 10000), 128 + SIGKILL);
  std::string folder = root_ + "/dee";
  PrepareVolunteer(folder, "Dee", port, 2);
  pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  ASSERT_TRUE(WaitForText(folder + "/stdout.log", "; next try in ", 30000))
      << ReadFile(folder + "/stdout.log");
  PrepareCoordinator(coordinator_, port);
  pid_t back;
  ASSERT_EQ(StartCoordinator(coordinator_, config_, &back), port);
  pids_.push_back(back);
  int calls = Count(ReadFile(folder + "/stdout.log"), "Client: connecting to server");
  int code = -1;
  EXPECT_EQ(Ctl(folder, {"update"}, &code), "OK\n");
  // Well inside the wait of at least 22 seconds that the failure set.
  for (int i = 0; i < 400 && Count(ReadFile(folder + "/stdout.log"), "Client: connecting to server") == calls;
       ++i) {
    SleepMs(20);
  }
  EXPECT_GT(Count(ReadFile(folder + "/stdout.log"), "Client: connecting to server"), calls)
      << ReadFile(folder + "/stdout.log");
}

TEST_F(ControlTest, AnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
  std::string folder = root_ + "/cy";
  PrepareVolunteer(folder, "Cy", 1, 0, "AutoInstall=1\r\n");
  pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  ASSERT_TRUE(WaitForText(folder + "/stdout.log", "Working folder:", 10000));
  int code = -1;
  for (int i = 0; i < 200 && Ctl(folder, {"status"}, &code).empty(); ++i) SleepMs(20);
  ASSERT_EQ(code, 0);

  // The same socket, asked by an ordinary user who may enter the folder:
  // the socket file is closed to it, and the copy would answer nothing.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    if (chdir(folder.c_str()) != 0) _exit(5);
    int fd = ConnectLocal(ControlSocketName());
    if (fd < 0) _exit(errno == EACCES ? 0 : 4);
    std::string answer;
    bool answered = WriteLocal(fd, "stop\n") && ReadLocalLine(fd, 1 << 20, 5000, &answer);
    _exit(answered ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered";
  // Nothing was stopped either: the copy still answers its own user as before.
  std::string out = Ctl(folder, {"status"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.find("Execution halted"), std::string::npos) << out;
}

TEST_F(ControlTest, ACoordinatorTakesAppendedUnitsAndChangesOneRecordOnRequest) {
  pid_t coordinator;
  int port = StartProjectCoordinator(RandomUnits(2, 8, 2, 3, "Old"), &coordinator);
  ASSERT_GT(port, 0);
  int code = -1;
  std::string out =
      RunTool(coordinator_, {"make-db", "--append", "--random", "8", "2", "9", "12", "New"}, &code);
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(Ctl(coordinator_, {"reload"}, &code), "OK: 2 units added\n");
  EXPECT_EQ(code, 0);
  // Nothing more was appended: a second reload adds nothing.
  EXPECT_EQ(Ctl(coordinator_, {"reload"}, &code), "OK: 0 units added\n");
  // SIGHUP reloads too.
  out = RunTool(coordinator_, {"make-db", "--append", "--random", "8", "1", "10", "12", "Hup"}, &code);
  ASSERT_EQ(code, 0) << out;
  kill(coordinator, SIGHUP);
  EXPECT_TRUE(WaitForText(coordinator_ + "/stdout.log", "Server: 1 units added to the work table", 10000))
      << ReadFile(coordinator_ + "/stdout.log");

  EXPECT_EQ(Ctl(coordinator_, {"withdraw", "1"}, &code), "OK\n");
  out = RunTool(coordinator_, {"show-db"}, &code);
  EXPECT_NE(out.find("       1  Old-2"), std::string::npos) << out;
  EXPECT_NE(out.find("withdrawn"), std::string::npos) << out;
  EXPECT_EQ(Ctl(coordinator_, {"release", "1"}, &code), "OK\n");
  EXPECT_NE(Ctl(coordinator_, {"release", "99"}, &code).find("no such unit"), std::string::npos);
  EXPECT_EQ(code, 1);

  // A volunteer is served every unit, the appended ones too.
  std::string folder = root_ + "/dee";
  PrepareVolunteer(folder, "Dee", port, 10);
  pid_t pid = Start({"-W", folder, "--exit-when-done"}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  EXPECT_EQ(WaitExit(pid, 60000), 0) << ReadFile(folder + "/stdout.log");
  std::vector<WorkState> work = ReadWork(coordinator_);
  ASSERT_EQ(work.size(), 5u);
  for (const WorkState& w : work) EXPECT_LT(w.owner, -1) << w.name << " is not done";
  out = RunTool(coordinator_, {"show-db", "--csv"}, &code);
  EXPECT_NE(out.find("4,Hup.1,"), std::string::npos) << out;
  EXPECT_NE(out.find(",Dee,done,"), std::string::npos) << out;
}

}  // namespace
}  // namespace e2e
