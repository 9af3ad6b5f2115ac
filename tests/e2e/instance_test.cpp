// revstackd as a process: one copy per working folder, the close signals, and
// a stop in the middle of a computation.
// The processes are threaded: under ThreadSanitizer they report their races
// through their exit codes.
// Runs under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/project.h"
#include "shell/startup.h"
#include "support/heavyunit.h"

namespace {

using namespace e2e;

// No coordinator is needed here: its port refuses every call.
class InstanceTest : public OfflineProjectFixture {
 protected:
  std::string Folder(const std::string& name, const std::string& extra = "") {
    std::string folder = root_ + "/" + name;
    PrepareVolunteer(folder, name, port_, 10, "AutoInstall=1\r\n" + extra);
    return folder;
  }
};

TEST_F(InstanceTest, ASecondCopyShowsTheFirstAndEndsWhileAnotherFolderRunsBeside) {
  std::string first = Folder("first folder");  // a blank in the path, passed quoted
  pid_t one = Start({"-W", first}, first + "/stdout.log", config_);
  pids_.push_back(one);
  ASSERT_TRUE(WaitForText(first + "/stdout.log", "Client: connect", 30000));

  auto start = std::chrono::steady_clock::now();
  pid_t two = Start({"-W", first}, first + "/second.log", config_);
  EXPECT_EQ(WaitExit(two, 30000), 1);  // refused: a service manager sees a failure
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(700));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(ReadFile(first + "/second.log").find("another copy runs in this folder"), std::string::npos);
  EXPECT_TRUE(WaitForText(first + "/stdout.log", "Revstack 1.0 runs here: " + first, 30000));

  // A copy in another folder is not a second copy.
  std::string other = Folder("other");
  pid_t three = Start({"-W", other}, other + "/stdout.log", config_);
  pids_.push_back(three);
  ASSERT_TRUE(WaitForText(other + "/stdout.log", "Client: connect", 30000));
  EXPECT_EQ(WaitExit(three, 300), -1);  // still running

  // Both close on their signals.
  EXPECT_EQ(Stop(one, SIGTERM, 10000), 0);
  EXPECT_EQ(Stop(three, SIGINT, 10000), 0);
  pids_.clear();
}

// Another user on the machine cannot keep a copy from starting: neither by
// binding the socket name the lock once was, nor through the folder.
TEST_F(InstanceTest, AnotherUserCannotKeepACopyFromStarting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string folder = Folder("guarded");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t squatter = fork();
  if (squatter == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // The abstract name the lock had: "TRI " and the folder's key.
    std::string name = "TRI " + std::to_string(InstanceKey(std::filesystem::canonical(folder).c_str()));
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, name.data(), name.size());
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0 &&
                 listen(fd, 4) == 0;
    // Nor can it make or open a lock file in the folder.
    bool locked = open((folder + "/REVSTACK.LCK").c_str(), O_RDWR | O_CREAT, 0666) >= 0;
    char result = bound && !locked ? 'y' : 'n';
    static_cast<void>(write(ready[1], &result, 1) == 1);
    pause();
    _exit(0);
  }
  char result = 0;
  ASSERT_EQ(read(ready[0], &result, 1), 1);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(result, 'y');
  pid_t copy = Start({"-W", folder}, folder + "/stdout.log", config_);
  pids_.push_back(copy);
  EXPECT_TRUE(WaitForText(folder + "/stdout.log", "Client: connect", 30000))
      << ReadFile(folder + "/stdout.log");
  EXPECT_EQ(WaitExit(copy, 300), -1);  // still running
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  EXPECT_EQ(Stop(copy, SIGTERM, 10000), 0);
  pids_.clear();
}

TEST_F(InstanceTest, SigtermDuringAComputationEndsInsideTheUnitAndKeepsIt) {
  // One thread: on every processor the unit could end before the signal.
  std::string folder = Folder("busy", "Threads=1\r\n");
  std::string unit = HeavyWorkLine(5);
  WriteFile(folder + "/FLIPWORK.INI", unit + "\r\nWORK=6,NEXT,3,2,1\r\n");
  pid_t pid = Start({"-W", folder}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  ASSERT_TRUE(WaitForText(folder + "/stdout.log", "Problem (HEAVY", 30000));
  usleep(200000);

  // The worker stops at its next node, so the program ends inside the unit,
  // which would take far longer than the wait below.
  EXPECT_EQ(Stop(pid, SIGTERM, 5000), 0);
  pids_.clear();
  std::vector<std::string> queue = ReadLines(folder + "/FLIPWORK.INI");
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0], unit);
  // No window, so no rectangle is written.
  EXPECT_EQ(ReadFile(folder + "/REVSTACK.INI").find("Left="), std::string::npos);
}

TEST_F(InstanceTest, FirstStartTakesTheUserFromTheSettingsAndOptions) {
  std::string folder = root_ + "/fresh";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/REVSTACK.INI", "UserName=Ada\r\nTrayIcon=0\r\n");
  pid_t pid = Start({"-W", folder, "--team=Loopback", "--set", "ServerHost=127.0.0.1",
                     "--server-port=" + std::to_string(port_)},
                    folder + "/stdout.log", config_);
  pids_.push_back(pid);
  // The first start calls at once: the details are taken as User Information's OK would.
  ASSERT_TRUE(WaitForText(folder + "/stdout.log", "Client: connect failed", 30000))
      << ReadFile(folder + "/stdout.log");
  EXPECT_EQ(Stop(pid, SIGTERM, 10000), 0);
  pids_.clear();
  std::string settings = ReadFile(folder + "/REVSTACK.INI");
  EXPECT_NE(settings.find("AutoInstall=1\r\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("CpuId="), std::string::npos);
  EXPECT_NE(settings.find("TeamName=Loopback\r\n"), std::string::npos);
  EXPECT_NE(settings.find("UserName=Ada\r\n"), std::string::npos);
  std::string log = ReadFile(folder + "/stdout.log");
  // A headless copy leaves starting at boot to its service unit: no entry at
  // login is made on its first start.
  EXPECT_EQ(log.find("will start automatically"), std::string::npos);
  EXPECT_NE(log.find("Running processor "), std::string::npos);
  EXPECT_NE(ReadFile(folder + "/SOLUTION.TXT").find("User: Name Ada Team Loopback"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(config_ + "/autostart"));
  // The start logs its folder and settings, never the password.
  EXPECT_NE(log.find("Working folder: " + folder + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" TeamName=Loopback "), std::string::npos) << log;

  // --install makes the one entry, which starts the program in this folder.
  pid = Start({"-W", folder, "--install"}, folder + "/install.log", config_);
  EXPECT_EQ(Stop(pid, 0, 10000), 0);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(config_ + "/autostart")) {
    EXPECT_NE(ReadFile(entry.path().string()).find(" -W \"" + folder + "\"\n"), std::string::npos);
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Reads what the child wrote to the terminal until it holds text or the time is up.
std::string ReadTerminal(int master, const std::string& text, int timeout_ms) {
  std::string seen;
  for (int waited = 0; waited < timeout_ms && seen.find(text) == std::string::npos; waited += 10) {
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 10) > 0) {
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof(buffer));
      if (n > 0) seen.append(buffer, static_cast<size_t>(n));
    }
  }
  return seen;
}

TEST_F(InstanceTest, OnATerminalTransientLinesAreReplacedAndControlsDefused) {
  std::string folder = Folder("terminal");
  // A problem name holding an escape sequence, as a hostile coordinator might send.
  WriteFile(folder + "/FLIPWORK.INI", "WORK=1,E\x1b[2JX,3,2,1\r\n");
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string program = Revstackd();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    close(slave);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("TERM", "xterm", 1);
    execl(program.c_str(), program.c_str(), "-W", folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  pids_.push_back(pid);
  std::string seen = ReadTerminal(master, "Client: connect failed", 30000);
  EXPECT_EQ(Stop(pid, SIGTERM, 10000), 0);
  pids_.clear();
  close(master);
  // The terminal turns "\n" into "\r\n". The transient line is overwritten in
  // place by whichever line comes next (the worker may print first).
  size_t transient = seen.find("Client: connecting to server\r\n");
  ASSERT_NE(transient, std::string::npos) << seen;
  EXPECT_NE(seen.find("\x1b[1A\r\x1b[2K", transient), std::string::npos) << seen;
  EXPECT_NE(seen.find("Problem (E?[2JX,"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(seen.find("\x1b]0;Revstack 1.0 - E?[2JX\x07"), std::string::npos) << seen;
}

TEST_F(InstanceTest, UnsoundOptionsAreRefused) {
  std::string folder = Folder("options");
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"--set", "NoEquals"}},
      {{"--set", "Key=line\nbreak"}},
      {{"--set", "=value"}},
      {{"--no-such-option"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-W", folder});
    pid_t pid = Start(args, folder + "/refused.log", config_);
    EXPECT_EQ(WaitExit(pid, 30000), 2) << c.args[0];
  }
  EXPECT_EQ(ReadFile(folder + "/REVSTACK.INI").find("line"), std::string::npos);
}

}  // namespace
