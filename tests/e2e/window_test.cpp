// The desktop program in a real window: an X server of its own (Xvfb), the
// real revstack binary in a temporary folder, and real key presses (xdotool).
// Without Xvfb, xdotool, xprop or a revstack built with Qt the tests skip, unless
// REVSTACK_WINDOW_TESTS=required (the test command sets it) makes that a
// failure.
// REVSTACK_SCREENSHOTS=folder also writes pictures of the window and its
// dialogs there (needs xwd and netpbm).
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/project.h"
#include "support/heavyunit.h"
#include "support/loopback.h"
#include "support/savedenv.h"

namespace e2e {
namespace {

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// The full path of a program found on PATH, or "".
std::string OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command line; its standard output without the last line feed.
std::string Output(const std::string& command, int* exit_code = nullptr) {
  std::string output = CommandOutput(command, exit_code);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// xdotool with the arguments, on the test's display.
std::string Xdo(const std::vector<std::string>& args, int* exit_code = nullptr) {
  std::string command = "xdotool";
  for (const std::string& arg : args) command += " " + Quoted(arg);
  return Output(command + " 2>/dev/null", exit_code);
}

class WindowTest : public ProjectFixture {
 protected:
  void SetUp() override {
    const char* mode = getenv("REVSTACK_WINDOW_TESTS");
    required_ = mode != nullptr && strcmp(mode, "required") == 0;
    std::string missing;
    if (access(RevstackDesktop().c_str(), X_OK) != 0) missing = "revstack (built only with Qt 6)";
    if (OnPath("Xvfb").empty()) missing = "Xvfb";
    if (OnPath("xdotool").empty()) missing = "xdotool";
    if (OnPath("xprop").empty()) missing = "xprop";
    if (!missing.empty()) {
      if (required_) FAIL() << missing << " is missing";
      GTEST_SKIP() << missing << " is missing";
    }
    ProjectFixture::SetUp();
    if (HasFatalFailure()) return;
    runtime_ = root_ + "/runtime";
    mkdir(runtime_.c_str(), 0700);
    StartXServer();
    if (HasFatalFailure()) return;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }

  void TearDown() override {
    ProjectFixture::TearDown();  // the programs first, then their X server
    for (pid_t pid : helpers_) Stop(pid, SIGTERM, 5000);
  }

  // Xvfb on the first free display; it writes the display's number to a pipe
  // once it accepts clients. -noreset: without it the server resets when its
  // last client leaves, and a program started in that moment (the next copy of
  // a test that ended the first) cannot connect.
  void StartXServer() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
             screen_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    helpers_.push_back(pid);
    std::string number;
    for (int waited = 0; waited < 20000 && number.find('\n') == std::string::npos; waited += 10) {
      pollfd poll_fd = {fds[0], POLLIN, 0};
      if (poll(&poll_fd, 1, 10) <= 0) continue;
      char buffer[16];
      ssize_t n = read(fds[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  // Starts a program of the desktop (a window manager, a tray) on the test's
  // X server, ended at the end of the test, and waits until the root window
  // has the property that says it runs (a window manager's check window, a
  // tray's selection owner).
  pid_t StartHelper(const std::vector<std::string>& args, const std::string& root_property = "") {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    helpers_.insert(helpers_.begin(), pid);
    for (int waited = 0; !root_property.empty() && waited < 10000; waited += 50) {
      std::string value = Output("xprop -root " + Quoted(root_property) + " 2>/dev/null");
      if (value.find("not found") == std::string::npos && value.find("no such atom") == std::string::npos &&
          !value.empty())
        break;
      SleepMs(50);
    }
    return pid;
  }

  // Requires a window manager: the tests of the frame and the tray need one.
  void StartWindowManager() {
    if (OnPath("openbox").empty()) {
      if (required_) FAIL() << "openbox is missing";
      GTEST_SKIP() << "openbox is missing";
    }
    StartHelper({"openbox"}, "_NET_SUPPORTING_WM_CHECK");
  }

  pid_t StartDesktop(const std::string& folder, const std::string& log) {
    return StartProgram(RevstackDesktop(), {"-W", folder}, log, config_);
  }

  // A volunteer's folder that reaches no coordinator, with one long unit
  // queued and the settings given (and TrayIcon as given), and the program
  // started there (listed in pids_). One thread: on every processor the
  // unit could end before a test is done with it.
  pid_t StartWithHeavyUnit(const std::string& folder, const std::string& name, int number,
                           const std::string& extra = "", int tray_icon = 0) {
    PrepareVolunteer(folder, name, 1, 0, "AutoInstall=1\r\nThreads=1\r\n" + extra);
    if (tray_icon != 0) SetSettingOf(folder, "TrayIcon", std::to_string(tray_icon));
    WriteFile(folder + "/FLIPWORK.INI", HeavyWorkLine(number) + "\r\n");
    pid_t pid = StartDesktop(folder, folder + "/stdout.log");
    pids_.push_back(pid);
    return pid;
  }

  // A volunteer's folder that reaches no coordinator, with the Ranges
  // given and nothing queued, the program started there (listed in pids_)
  // and its main window once shown ("" after the wait).
  std::string StartIdleWindow(const std::string& folder, const std::string& name, int ranges, pid_t* pid) {
    PrepareVolunteer(folder, name, 1, ranges, "AutoInstall=1\r\n");
    *pid = StartDesktop(folder, folder + "/stdout.log");
    pids_.push_back(*pid);
    return WaitForWindow(*pid);
  }

  // The program's visible main window, once it is shown; "" after the wait.
  std::string WaitForWindow(pid_t pid, int timeout_ms = 20000) {
    for (int waited = 0;; waited += 50) {
      std::string found = Xdo(
          {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Revstack 1\\.0"});
      if (!found.empty()) return found.substr(0, found.find('\n'));
      if (waited >= timeout_ms) return "";
      SleepMs(50);
    }
  }

  std::string Title(const std::string& window) { return Xdo({"getwindowname", window}); }

  // The program's visible window with exactly this title (a dialog), once
  // it is shown; "" after the wait.
  std::string WaitForDialog(pid_t pid, const std::string& title, int timeout_ms = 10000) {
    for (int waited = 0;; waited += 50) {
      std::string found = Xdo(
          {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + title + "$"});
      for (size_t start = 0; start < found.size();) {
        size_t end = found.find('\n', start);
        if (end == std::string::npos) end = found.size();
        std::string id = found.substr(start, end - start);
        if (Title(id) == title) return id;
        start = end + 1;
      }
      if (waited >= timeout_ms) return "";
      SleepMs(50);
    }
  }

  // Waits until the program shows this many visible windows with the title
  // (a dialog and the message box in front of it share their caption).
  bool WaitForShownCount(pid_t pid, const std::string& title, int count, int timeout_ms = 5000) {
    for (int waited = 0;; waited += 50) {
      std::string found = Xdo(
          {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + title + "$"});
      int shown = static_cast<int>(std::count(found.begin(), found.end(), '\n')) + (found.empty() ? 0 : 1);
      if (shown == count) return true;
      if (waited >= timeout_ms) return false;
      SleepMs(50);
    }
  }

  bool WaitForTitle(const std::string& window, const std::string& title, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (Title(window) == title) return true;
      SleepMs(20);
    }
    return false;
  }

  // Gives the window the keyboard and presses the keys, one after the other.
  void Press(const std::string& window, const std::vector<std::string>& keys) {
    int code = -1;
    Xdo({"windowfocus", "--sync", window}, &code);
    ASSERT_EQ(code, 0) << "cannot focus " << window;
    for (const std::string& key : keys) {
      Xdo({"key", "--clearmodifiers", key}, &code);
      ASSERT_EQ(code, 0) << key;
      SleepMs(100);  // a menu opened by the key is shown before the next
    }
  }

  // Gives a key of the folder's REVSTACK.INI a new value (the line replaced,
  // or added).
  void SetSettingOf(const std::string& folder, const std::string& key, const std::string& value) {
    std::string settings = ReadFile(folder + "/REVSTACK.INI");
    std::string line = key + "=" + value + "\r\n";
    size_t at = settings.find(key + "=");
    if (at != std::string::npos && (at == 0 || settings[at - 1] == '\n')) {
      settings.replace(at, settings.find('\n', at) + 1 - at, line);
    } else {
      settings += line;
    }
    WriteFile(folder + "/REVSTACK.INI", settings);
  }

  // The settings' restored rectangle: left, top, right, bottom.
  std::vector<int32_t> SavedRectangle(const std::string& folder) {
    return {SettingOf(folder, "Left", -1), SettingOf(folder, "Top", -1), SettingOf(folder, "Right", -1),
            SettingOf(folder, "Bottom", -1)};
  }

  // The frame of a window: its ancestor just below the root (the window
  // itself without a window manager).
  std::string FrameOf(const std::string& window) {
    std::string frame = window;
    for (int depth = 0; depth < 8; ++depth) {
      std::string tree = Output("xwininfo -tree -id " + frame);
      size_t root = tree.find("Root window id: ");
      size_t parent = tree.find("Parent window id: ");
      if (root == std::string::npos || parent == std::string::npos) break;
      std::string root_id = tree.substr(root + 16, tree.find(' ', root + 16) - root - 16);
      std::string parent_id = tree.substr(parent + 18, tree.find(' ', parent + 18) - parent - 18);
      if (parent_id == root_id) break;
      frame = parent_id;
    }
    return frame;
  }

  // A window's rectangle on the screen: x, y, width, height.
  std::vector<int> Rectangle(const std::string& window) {
    std::string info = Output("xwininfo -id " + window);
    std::vector<int> rectangle;
    for (const char* field : {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"}) {
      size_t at = info.find(field);
      rectangle.push_back(at == std::string::npos ? -1 : atoi(info.c_str() + at + strlen(field)));
    }
    return rectangle;
  }

  // With REVSTACK_SCREENSHOTS=folder (docs/, say), a picture of the window
  // with its frame as folder/name, for the documentation (needs xwd and
  // netpbm); nothing otherwise.
  void Screenshot(const std::string& window, const std::string& name) {
    const char* folder = getenv("REVSTACK_SCREENSHOTS");
    if (folder == nullptr || folder[0] == '\0') return;
    for (const char* tool : {"xwd", "xwdtopnm", "pnmtopng"})
      ASSERT_FALSE(OnPath(tool).empty()) << tool << " is missing";
    // The frame's picture holds the title bar; the window's own content is
    // taken from the window itself and pasted in where it sits.
    std::string frame = FrameOf(window);
    std::vector<int> outer = Rectangle(frame), inner = Rectangle(window);
    std::string frame_pnm = root_ + "/frame.pnm", window_pnm = root_ + "/window.pnm";
    int code = -1;
    Output("xwd -silent -id " + frame + " | xwdtopnm > " + Quoted(frame_pnm) +
               " 2>/dev/null && xwd -silent -id " + window + " | xwdtopnm > " + Quoted(window_pnm) +
               " 2>/dev/null && pnmpaste " + Quoted(window_pnm) + " " + std::to_string(inner[0] - outer[0]) +
               " " + std::to_string(inner[1] - outer[1]) + " " + Quoted(frame_pnm) + " | pnmtopng > " +
               Quoted(std::string(folder) + "/" + name),
           &code);
    EXPECT_EQ(code, 0) << name;
  }

  std::string display_, runtime_;
  std::string screen_ = "1024x768x24";
  std::vector<pid_t> helpers_;
  bool required_ = false;
};

TEST_F(WindowTest, KeysStopAndContinueASecondCopyEndsAndExitKeepsTheUnitAndTheRectangle) {
  pid_t coordinator = 0;
  std::string heavy = "HEAVY 83";
  for (int v : HeavyValues()) heavy += " " + std::to_string(v);
  int port = StartProjectCoordinator({"SMALL 5 3 1 2 5 4", heavy}, &coordinator);
  ASSERT_GT(port, 0) << ReadFile(coordinator_ + "/stdout.log");

  std::string folder = root_ + "/ada";
  // One thread: on every processor the long unit could end before the keys.
  PrepareVolunteer(folder, "Ada", port, 2,
                   "AutoInstall=1\r\nLeft=40\r\nTop=30\r\nRight=680\r\nBottom=450\r\nThreads=1\r\n");
  std::string log = folder + "/stdout.log";
  pid_t pid = StartDesktop(folder, log);
  pids_.push_back(pid);
  std::string window = WaitForWindow(pid);
  ASSERT_FALSE(window.empty()) << ReadFile(log);
  // The restored rectangle of the last run (no window manager adds a frame).
  std::string geometry = Xdo({"getwindowgeometry", window});
  EXPECT_NE(geometry.find("Position: 40,30"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 640x420"), std::string::npos) << geometry;

  // It fetches both units, computes the small one and works on the other.
  ASSERT_TRUE(WaitForTitle(window, "Revstack 1.0 - HEAVY", 30000)) << Title(window);
  EXPECT_TRUE(WaitForText(folder + "/SOLUTION.TXT", "solutions found", 10000));
  std::vector<std::string> results = ResultLines(folder);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().find(": 1 solutions found in "), 1u) << results.back();

  // Esc stops the computation, Ctrl+O continues it.
  Press(window, {"Escape"});
  EXPECT_TRUE(WaitForTitle(window, "Revstack 1.0 - IDLE", 10000)) << Title(window);
  Press(window, {"ctrl+o"});
  EXPECT_TRUE(WaitForTitle(window, "Revstack 1.0 - HEAVY", 10000)) << Title(window);

  // A second copy in the same folder shows this window and ends by itself.
  auto start = std::chrono::steady_clock::now();
  pid_t second = StartDesktop(folder, folder + "/second.log");
  EXPECT_EQ(WaitExit(second, 10000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  EXPECT_EQ(WaitExit(pid, 0), -1) << "the first copy ended";
  EXPECT_EQ(Title(window), "Revstack 1.0 - HEAVY");

  // Moved, then ended from the Compute menu by its mnemonics: Alt+C, X.
  Xdo({"windowmove", "--sync", window, "120", "90"});
  SleepMs(200);
  Press(window, {"alt+c", "x"});
  EXPECT_EQ(WaitExit(pid, 5000), 0) << "Exit did not end the program";
  pids_.resize(1);  // the coordinator
  std::vector<std::string> queue = ReadLines(folder + "/FLIPWORK.INI");
  ASSERT_FALSE(queue.empty());
  EXPECT_EQ(queue[0].find(",HEAVY,83,"), queue[0].find(','));
  EXPECT_EQ(SavedRectangle(folder), (std::vector<int32_t>{120, 90, 760, 510}));
}

TEST_F(WindowTest, SigtermAndSigintEndTheProgramWithinAFewSecondsKeepingTheUnit) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    std::string folder = root_ + "/busy" + std::to_string(sig);
    // No coordinator listens on port 1: the copy computes what it has queued.
    pid_t pid = StartWithHeavyUnit(folder, "Bea", 5);
    std::string unit = HeavyWorkLine(5);
    std::string window = WaitForWindow(pid);
    ASSERT_FALSE(window.empty()) << ReadFile(folder + "/stdout.log");
    ASSERT_TRUE(WaitForTitle(window, "Revstack 1.0 - HEAVY", 20000)) << Title(window);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Stop(pid, sig, 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    pids_.clear();
    EXPECT_EQ(ReadLines(folder + "/FLIPWORK.INI"), std::vector<std::string>{unit});
    std::vector<int32_t> rectangle = SavedRectangle(folder);
    EXPECT_LT(rectangle[0], rectangle[2]);
    EXPECT_LT(rectangle[1], rectangle[3]);
  }
}

// With work queued and No Icon on the window starts hidden, with no icon to
// bring it back by; starting the program again shows it.
TEST_F(WindowTest, ASecondCopyShowsTheHiddenWindow) {
  std::string folder = root_ + "/hidden";
  pid_t pid = StartWithHeavyUnit(folder, "Di", 3, "HideIcon=1\r\n");
  // Running, and still no window to be seen.
  SleepMs(1500);
  ASSERT_EQ(WaitExit(pid, 0), -1) << ReadFile(folder + "/stdout.log");
  EXPECT_EQ(WaitForWindow(pid, 0), "");

  pid_t second = StartDesktop(folder, folder + "/second.log");
  EXPECT_EQ(WaitExit(second, 10000), 0);
  std::string window = WaitForWindow(pid, 5000);
  ASSERT_FALSE(window.empty()) << "the window stays hidden";
  EXPECT_TRUE(WaitForTitle(window, "Revstack 1.0 - HEAVY", 5000)) << Title(window);
}

// This X server has no tray: with work queued the tray mode would start
// hidden with no icon to come back by, so the window starts minimised in the
// taskbar instead.
TEST_F(WindowTest, WithNoTrayTheTrayModeStartsMinimisedInsteadOfHidden) {
  std::string folder = root_ + "/notray";
  pid_t pid = StartWithHeavyUnit(folder, "Ed", 4, "", 1);
  std::string window = WaitForWindow(pid);
  ASSERT_FALSE(window.empty()) << "hidden with no tray";
  EXPECT_NE(Output("xprop -id " + window + " WM_HINTS").find("Iconic"), std::string::npos);
  EXPECT_TRUE(WaitForTitle(window, "Revstack 1.0 - HEAVY", 10000)) << Title(window);
}

// With Server on, the desktop program is the coordinator too: a revstackd
// volunteer completes its units.
TEST_F(WindowTest, WithServerOnTheWindowIsTheCoordinator) {
  int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);

  std::vector<std::string> units = RandomUnits(3, 12, 2, 17, "Desk");
  MakeDatabase(coordinator_, units);
  PrepareCoordinator(coordinator_, port);
  pid_t desktop = StartDesktop(coordinator_, coordinator_ + "/stdout.log");
  pids_.push_back(desktop);
  std::string window = WaitForWindow(desktop);
  ASSERT_FALSE(window.empty()) << ReadFile(coordinator_ + "/stdout.log");
  bool listening = false;
  for (int waited = 0; waited < 20000 && !listening; waited += 20) {
    int sock = ConnectLoopback(port);
    listening = sock >= 0;
    if (listening) close(sock);
    if (!listening) SleepMs(20);
  }
  ASSERT_TRUE(listening) << "the window's coordinator does not listen on port " << port << "; its state: "
                         << RunTool(root_, {"ctl", "-W", coordinator_, "status", "--json"});

  std::string folder = root_ + "/cy";
  PrepareVolunteer(folder, "Cy", port, 3);
  pid_t volunteer = Start({"-W", folder, "--exit-when-done"}, folder + "/stdout.log", config_);
  pids_.push_back(volunteer);
  ASSERT_EQ(WaitExit(volunteer, 60000), 0) << ReadFile(folder + "/stdout.log");
  pids_.pop_back();
  std::vector<WorkState> work = ReadWork(coordinator_);
  ASSERT_EQ(work.size(), units.size());
  for (const WorkState& unit : work) EXPECT_LT(unit.owner, 0) << unit.name << " not done";
  int32_t user = SettingOf(folder, "UserID", 0);
  EXPECT_NE(user, 0);
  EXPECT_EQ(ReadCredits(coordinator_)[user], ExpectedCredits(coordinator_)[user]);
  for (const WorkState& unit : work) EXPECT_EQ(unit.owner & 0x7fffffff, user) << unit.name;

  Press(window, {"alt+c", "x"});
  EXPECT_EQ(WaitExit(desktop, 5000), 0);
  pids_.clear();
}

// Under a window manager that adds a frame, the rectangle saved at the end is
// the one the next start gives back: a window started, moved and ended again
// and again keeps its size, and is where it was moved to.
TEST_F(WindowTest, UnderAWindowManagerTheWindowKeepsItsSizeAndPlaceAcrossStarts) {
  StartWindowManager();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string folder = root_ + "/frame";
  PrepareVolunteer(folder, "Gus", 1, 0, "AutoInstall=1\r\nLeft=40\r\nTop=30\r\nRight=680\r\nBottom=450\r\n");
  std::vector<int32_t> expected = {40, 30, 680, 450};
  std::string first_geometry;
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE("start " + std::to_string(run + 1));
    pid_t pid = StartDesktop(folder, folder + "/stdout.log");
    pids_.push_back(pid);
    std::string window = WaitForWindow(pid);
    ASSERT_FALSE(window.empty()) << ReadFile(folder + "/stdout.log");
    // The frame is there once the window manager has set its extents.
    for (int waited = 0; waited < 5000; waited += 50) {
      if (Output("xprop -id " + window + " _NET_FRAME_EXTENTS").find(" = ") != std::string::npos) break;
      SleepMs(50);
    }
    SleepMs(300);
    std::string geometry = Xdo({"getwindowgeometry", window});
    std::string size = geometry.substr(geometry.find("Geometry: "));
    if (run == 0) first_geometry = size;
    EXPECT_EQ(size, first_geometry);
    if (run == 2) {
      // Moved, as a user drags it.
      Xdo({"windowmove", "--sync", window, "150", "120"});
      SleepMs(300);
    }
    EXPECT_EQ(Stop(pid, SIGTERM, 5000), 0);
    pids_.clear();
    std::vector<int32_t> saved = SavedRectangle(folder);
    EXPECT_EQ(saved[2] - saved[0], 640);
    EXPECT_EQ(saved[3] - saved[1], 420);
    if (run == 2) {
      EXPECT_GT(saved[0], 100);
      EXPECT_GT(saved[1], 80);
      expected = saved;
    }
    EXPECT_EQ(saved, expected);
  }
}

// With a tray on the desktop and work queued, the window starts hidden in the
// tray. One click on the icon shows or hides the window, and so does a double
// click; when the tray goes away, the hidden window comes back.
TEST_F(WindowTest, ATrayIconClickShowsAndHidesTheWindowWhichComesBackWhenTheTrayGoes) {
  StartWindowManager();
  if (IsSkipped() || HasFatalFailure()) return;
  pid_t tray = StartHelper({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request"});
  std::string folder = root_ + "/tray";
  pid_t pid = StartWithHeavyUnit(folder, "Hal", 8, "", 1);
  // The icon in the tray: a small window of the program's, named after it.
  std::string icon;
  for (int waited = 0; waited < 20000 && icon.empty(); waited += 50) {
    icon = Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Revstack$"});
    if (icon.empty()) SleepMs(50);
  }
  ASSERT_FALSE(icon.empty()) << "no tray icon";
  icon = icon.substr(0, icon.find('\n'));
  EXPECT_EQ(WaitForWindow(pid, 0), "") << "not hidden in the tray";

  const struct {
    const char* click;
    bool shown;
  } steps[] = {{"single", true}, {"single", false}, {"double", true}, {"double", false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.click) + " click to " + (step.shown ? "show" : "hide"));
    std::vector<std::string> click = {"mousemove", "--window", icon, "8", "8", "click"};
    if (std::string(step.click) == "double") click.insert(click.end(), {"--repeat", "2", "--delay", "80"});
    click.push_back("1");
    Xdo(click);
    bool reached = false;
    for (int waited = 0; waited < 5000 && !reached; waited += 50) {
      reached = WaitForWindow(pid, 0).empty() != step.shown;
      if (!reached) SleepMs(50);
    }
    EXPECT_TRUE(reached);
    // The click's state holds: a double click is not taken as two clicks.
    SleepMs(800);
    EXPECT_EQ(WaitForWindow(pid, 0).empty(), !step.shown);
  }

  // Hidden in the tray, then the tray ends.
  ASSERT_EQ(WaitForWindow(pid, 0), "");
  EXPECT_NE(Stop(tray, SIGTERM, 5000), -1);
  helpers_.erase(std::find(helpers_.begin(), helpers_.end(), tray));
  std::string window = WaitForWindow(pid, 10000);
  EXPECT_FALSE(window.empty()) << "the window stays hidden without a tray";
  EXPECT_EQ(WaitExit(pid, 0), -1);
}

// Where to compute for, from the window: the Coordinator dialog (Alt+O, C)
// points the copy at the project's coordinator, whose unit it then fetches;
// once the coordinator had no more work (the next call an hour away),
// Compute > Call Coordinator Now (Alt+C, C) fetches the unit appended since.
TEST_F(WindowTest, TheCoordinatorDialogAndCallCoordinatorNowFromTheKeys) {
  pid_t coordinator = 0;
  int port = StartProjectCoordinator({"FIRST 6 2 1 3 5 4 6"}, &coordinator);
  ASSERT_GT(port, 0) << ReadFile(coordinator_ + "/stdout.log");
  std::string folder = root_ + "/ivy";
  // A port that refuses: the first calls fail until the dialog is used.
  pid_t pid = 0;
  std::string window = StartIdleWindow(folder, "Ivy", 1, &pid);
  ASSERT_FALSE(window.empty()) << ReadFile(folder + "/stdout.log");

  Press(window, {"alt+o", "c"});
  std::string dialog = WaitForDialog(pid, "Coordinator");
  ASSERT_FALSE(dialog.empty()) << "no Coordinator dialog";
  // The host field has the focus; Tab goes to the port.
  Press(dialog, {"ctrl+a", "BackSpace"});
  Xdo({"type", "--delay", "20", "127.0.0.1"});
  Press(dialog, {"Tab", "ctrl+a", "BackSpace"});
  Xdo({"type", "--delay", "20", std::to_string(port)});
  Press(dialog, {"Return"});
  EXPECT_TRUE(WaitForText(folder + "/REVSTACK.INI", "ServerPort=" + std::to_string(port) + "\r\n", 5000));
  // The unit is fetched, computed and its result delivered; the coordinator
  // then has no more work.
  bool done = false;
  for (int waited = 0; waited < 30000 && !done; waited += 50) {
    std::vector<WorkState> work = ReadWork(coordinator_);
    done = !work.empty() && work[0].owner < 0 && ReadLines(folder + "/LOG.TXT").empty();
    if (!done) SleepMs(50);
  }
  ASSERT_TRUE(done) << "the first unit was not delivered";
  SleepMs(1000);  // the call that delivered it ends with "no more work"

  std::string late = "LATE 83";
  for (int v : HeavyValues()) late += " " + std::to_string(v);
  WriteFile(coordinator_ + "/late.txt", late + "\n");
  int code = -1;
  RunTool(coordinator_, {"make-db", "--append", "--text", "late.txt"}, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(RunTool(root_, {"ctl", "-W", coordinator_, "reload"}, &code), "OK: 1 units added\n");
  Press(window, {"alt+c", "c"});
  EXPECT_TRUE(WaitForTitle(window, "Revstack 1.0 - LATE", 15000)) << Title(window);
}

// Each orderly close of the window (Exit from the menu, the close box under a
// window manager, SIGTERM) takes a checkpoint of the running unit on its way
// out, whatever the time since the last one, and the next start goes on
// from it.
TEST_F(WindowTest, EveryOrderlyCloseTakesACheckpointTheNextStartGoesOnFrom) {
  StartWindowManager();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string folder = root_ + "/closing";
  // One thread: on every processor the unit could end before the third close.
  PrepareVolunteer(folder, "Kim", 1, 0, "AutoInstall=1\r\nCheckpointSeconds=3600\r\nThreads=1\r\n");
  const std::string unit = CheckpointedWorkLine();
  WriteFile(folder + "/FLIPWORK.INI", unit + "\r\n");
  const std::string checkpoint = folder + "/CHECKPOINT.TXT";
  const char* ways[] = {"Exit", "close box", "SIGTERM"};
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(ways[way]);
    pid_t pid = StartDesktop(folder, folder + "/stdout.log");
    pids_.push_back(pid);
    // With work queued the window starts minimised: brought back for the keys.
    std::string window;
    for (int waited = 0; waited < 20000 && window.empty(); waited += 50) {
      window = Xdo({"search", "--all", "--pid", std::to_string(pid), "--name", "^Revstack 1\\.0 - c76"});
      if (window.empty()) SleepMs(50);
    }
    ASSERT_FALSE(window.empty()) << ReadFile(folder + "/stdout.log");
    window = window.substr(0, window.find('\n'));
    Xdo({"windowactivate", "--sync", window});
    if (way > 0) {
      // The run before left a checkpoint, and this one went on from it.
      EXPECT_TRUE(WaitForText(folder + "/SOLUTION.TXT", "Resumed from a checkpoint at ", 5000));
    }
    SleepMs(300);
    const std::string before = ReadFile(checkpoint);
    if (way == 0) Press(window, {"alt+c", "x"});
    if (way == 1) Press(window, {"alt+F4"});
    if (way == 2) kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 5000), 0);
    pids_.clear();
    const std::string after = ReadFile(checkpoint);
    EXPECT_EQ(after.rfind(unit + "\r\nNodes=", 0), 0u) << after;
    EXPECT_NE(after, before);
  }
}

// User Information from the keys: OK with the name cleared says why in a box
// of its own and keeps the dialog; a name then typed is stored.
TEST_F(WindowTest, UserInformationRefusesAnEmptyNameFromTheKeys) {
  std::string folder = root_ + "/lee";
  pid_t pid = 0;
  std::string window = StartIdleWindow(folder, "Old", 0, &pid);
  ASSERT_FALSE(window.empty()) << ReadFile(folder + "/stdout.log");
  Press(window, {"ctrl+u"});
  std::string dialog = WaitForDialog(pid, "User Information");
  ASSERT_FALSE(dialog.empty());
  Press(dialog, {"ctrl+a", "BackSpace", "Return"});
  EXPECT_TRUE(WaitForShownCount(pid, "User Information", 2)) << "no message for the empty name";
  Xdo({"key", "--clearmodifiers", "Return"});  // the box has the keyboard
  EXPECT_TRUE(WaitForShownCount(pid, "User Information", 1));
  EXPECT_EQ(ReadFile(folder + "/REVSTACK.INI").find("UserName=\r\n"), std::string::npos);
  Press(dialog, {"ctrl+a"});
  Xdo({"type", "--delay", "20", "Lee"});
  Press(dialog, {"Return"});
  EXPECT_TRUE(WaitForText(folder + "/REVSTACK.INI", "UserName=Lee\r\n", 5000));
}

// A priority typed beyond its bounds is told in a box before the dialog
// ends, and the bound is stored.
TEST_F(WindowTest, SetPriorityTellsATypedNumberItChanges) {
  std::string folder = root_ + "/pia";
  pid_t pid = 0;
  std::string window = StartIdleWindow(folder, "Pia", 0, &pid);
  ASSERT_FALSE(window.empty()) << ReadFile(folder + "/stdout.log");
  Press(window, {"alt+o", "r"});
  std::string dialog = WaitForDialog(pid, "Set Priority");
  ASSERT_FALSE(dialog.empty()) << "no Set Priority dialog";
  Press(dialog, {"ctrl+a", "BackSpace"});
  Xdo({"type", "--delay", "20", "15"});
  Press(dialog, {"Return"});
  EXPECT_TRUE(WaitForShownCount(pid, "Set Priority", 2)) << "no message for the changed priority";
  // Stored once the dialog has ended (the volunteer's folder has Priority=9).
  EXPECT_EQ(ReadFile(folder + "/REVSTACK.INI").find("Priority=10\r\n"), std::string::npos);
  Xdo({"key", "--clearmodifiers", "Return"});  // the box has the keyboard
  EXPECT_TRUE(WaitForShownCount(pid, "Set Priority", 0));
  EXPECT_TRUE(WaitForText(folder + "/REVSTACK.INI", "Priority=10\r\n", 5000));
}

// revstack-tool status and ctl reach the window's copy as they reach
// revstackd's: its state, and Stop, Continue and quit, which show in the
// window as the menu's commands would.
TEST_F(WindowTest, StatusAndCtlReachTheWindowsCopy) {
  std::string folder = root_ + "/ctl";
  pid_t pid = StartWithHeavyUnit(folder, "Flo", 6);
  std::string window = WaitForWindow(pid);
  ASSERT_FALSE(window.empty()) << ReadFile(folder + "/stdout.log");
  ASSERT_TRUE(WaitForTitle(window, "Revstack 1.0 - HEAVY", 20000)) << Title(window);

  int code = -1;
  std::string status = RunTool(root_, {"status", "-W", folder}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(status.find("Running:     yes (pid " + std::to_string(pid) + "), running: Revstack 1.0 - HEAVY"),
            std::string::npos)
      << status;

  RunTool(root_, {"ctl", "-W", folder, "stop"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(WaitForTitle(window, "Revstack 1.0 - IDLE", 10000)) << Title(window);
  RunTool(root_, {"ctl", "-W", folder, "continue"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(WaitForTitle(window, "Revstack 1.0 - HEAVY", 10000)) << Title(window);
  RunTool(root_, {"ctl", "-W", folder, "quit"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(WaitExit(pid, 10000), 0);
  pids_.clear();
  EXPECT_EQ(ReadLines(folder + "/FLIPWORK.INI").size(), 1u);
}

// A copy of the program in a folder of its own (its working folder, as the
// folder is writable), run with the arguments: the exit code, and what it
// printed on standard output and standard error. The run is ended after 20
// seconds, so a program that opened its window instead gives 124.
struct CopyRun {
  int code;
  std::string out, err;
};

class ProgramCopyTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bin_ = root_ + "/bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::copy_file(RevstackDesktop(), bin_ + "/revstack");
  }

  CopyRun RunCopy(const std::string& environment, const std::string& args) {
    CopyRun run;
    std::string command = "cd " + Quoted(bin_) + " && env " + environment +
                          " XDG_CONFIG_HOME=" + Quoted(config_) + " timeout 20 ./revstack " + args +
                          " >out.txt 2>err.txt";
    CommandOutput(command, &run.code);
    run.out = ReadFile(bin_ + "/out.txt");
    run.err = ReadFile(bin_ + "/err.txt");
    std::filesystem::remove(bin_ + "/out.txt");
    std::filesystem::remove(bin_ + "/err.txt");
    return run;
  }

  // Nothing but the program in its folder, and no start-at-login entry.
  void ExpectNothingTouched() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(bin_))
      names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"revstack"});
    EXPECT_FALSE(std::filesystem::exists(config_ + "/autostart"));
  }

  std::string bin_;
};

// --help and --version print and end with 0, a usage error ends with 2, all
// before a settings file, a lock or a start-at-login entry is made.
TEST_F(ProgramCopyTest, HelpVersionAndUsageErrorsEndBeforeAnyFileIsTouched) {
  const struct {
    const char* args;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {"--help", 0, "Usage: revstack [options] [-W folder]\n", ""},
      {"-h", 0, "Usage: revstack [options] [-W folder]\n", ""},
      {"--version", 0, "revstack (Revstack) 1.0\n", ""},
      {"--bogus", 2, "", "revstack: unknown option --bogus\nTry 'revstack --help'.\n"},
      {"-W", 2, "", "revstack: option -W needs a folder\n"},
      {"stray", 2, "", "revstack: unexpected argument stray\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    CopyRun run = RunCopy("", c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    ExpectNothingTouched();
  }
  // The help names the options it takes.
  CopyRun help = RunCopy("", "--help");
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  EXPECT_NE(help.out.find("revstackd"), std::string::npos);
}

// Without a display to reach, the program says so and points to revstackd.
TEST_F(ProgramCopyTest, WithoutADisplayItSaysSoAndEndsWith1) {
  const struct {
    const char* environment;
    const char* why;
  } cases[] = {
      {"-u DISPLAY -u WAYLAND_DISPLAY", "DISPLAY is not set"},
      {"-u WAYLAND_DISPLAY DISPLAY=:7999", "cannot reach the display :7999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    CopyRun run = RunCopy(c.environment, "");
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.err, std::string("revstack: this program needs a display (") + c.why +
                           "); revstackd is the same program without a window\n");
    ExpectNothingTouched();
  }
}

// At twice the scale (QT_SCALE_FACTOR=2) on a screen of 1280x800, under a
// window manager: the window that has no saved rectangle fits the screen, and
// so does the User Information dialog, which has no maximise button.
class ScaledWindowTest : public WindowTest {
 protected:
  ScaledWindowTest() { screen_ = "1280x800x24"; }
  void TearDown() override {
    unsetenv("QT_SCALE_FACTOR");
    WindowTest::TearDown();
  }
};

TEST_F(ScaledWindowTest, AtTwiceTheScaleTheWindowAndTheDialogsFitTheScreen) {
  StartWindowManager();
  if (IsSkipped() || HasFatalFailure()) return;
  setenv("QT_SCALE_FACTOR", "2", 1);
  std::string folder = root_ + "/scaled";
  pid_t pid = 0;
  std::string window = StartIdleWindow(folder, "Jo", 0, &pid);
  ASSERT_FALSE(window.empty()) << ReadFile(folder + "/stdout.log");
  std::vector<int> frame;
  bool fits = false;
  for (int waited = 0; waited < 5000 && !fits; waited += 50) {
    frame = Rectangle(FrameOf(window));
    fits = frame[0] >= 0 && frame[1] >= 0 && frame[0] + frame[2] <= 1280 && frame[1] + frame[3] <= 800;
    if (!fits) SleepMs(50);
  }
  EXPECT_TRUE(fits) << frame[0] << "," << frame[1] << " " << frame[2] << "x" << frame[3];

  Press(window, {"ctrl+u"});
  std::string dialog = WaitForDialog(pid, "User Information");
  ASSERT_FALSE(dialog.empty());
  std::vector<int> box = Rectangle(FrameOf(dialog));
  EXPECT_TRUE(box[0] >= 0 && box[1] >= 0 && box[0] + box[2] <= 1280 && box[1] + box[3] <= 800)
      << box[0] << "," << box[1] << " " << box[2] << "x" << box[3];
  // What the window manager offers for the dialog.
  std::string actions;
  for (int waited = 0; waited < 5000 && actions.find("_NET_WM_ACTION_CLOSE") == std::string::npos;
       waited += 50) {
    actions = Output("xprop -id " + dialog + " _NET_WM_ALLOWED_ACTIONS");
    if (actions.find("_NET_WM_ACTION_CLOSE") == std::string::npos) SleepMs(50);
  }
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
  // What the dialog asks of any window manager (Motif hints: flags,
  // functions, decorations): neither the function nor the button of
  // maximising or minimising, and not "all" of either.
  std::string hints = Output("xprop -id " + dialog + " _MOTIF_WM_HINTS");
  unsigned flags = 0, functions = 0, decorations = 0;
  ASSERT_EQ(sscanf(hints.c_str() + hints.find(" = ") + 3, "%x, %x, %x", &flags, &functions, &decorations), 3)
      << hints;
  EXPECT_EQ(functions & (0x01 | 0x08 | 0x10), 0u) << hints;
  EXPECT_EQ(decorations & (0x01 | 0x20 | 0x40), 0u) << hints;
  SleepMs(300);
  Screenshot(dialog, "user-information-200.png");
  Press(dialog, {"Escape"});
}

// Not a check: with REVSTACK_SCREENSHOTS=folder, pictures of the window at
// work (its title with the problem's name, the menu bar, the log and the
// status bar) and of the Coordinator dialog, for the documentation.
TEST_F(WindowTest, Screenshots) {
  const char* target = getenv("REVSTACK_SCREENSHOTS");
  if (target == nullptr || target[0] == '\0') GTEST_SKIP() << "REVSTACK_SCREENSHOTS is not set";
  StartWindowManager();
  if (IsSkipped() || HasFatalFailure()) return;
  // Two quick units, then one that runs long enough to be seen at work.
  std::vector<std::string> units = RandomUnits(2, 14, 1, 5, "Stack14");
  std::string heavy = "Stack80 83";
  for (int v : HeavyValues()) heavy += " " + std::to_string(v);
  units.push_back(heavy);
  pid_t coordinator = 0;
  int port = StartProjectCoordinator(units, &coordinator);
  ASSERT_GT(port, 0);
  std::string folder = root_ + "/volunteer";
  PrepareVolunteer(folder, "Ada", port, 3,
                   "AutoInstall=1\r\nDisplayFrequency=2\r\nLeft=60\r\nTop=40\r\nRight=760\r\nBottom=480\r\n");
  pid_t pid = StartDesktop(folder, folder + "/stdout.log");
  pids_.push_back(pid);
  std::string window = WaitForWindow(pid);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(WaitForTitle(window, "Revstack 1.0 - Stack80", 30000)) << Title(window);
  SleepMs(5000);  // a few progress reports, for the status bar
  Xdo({"windowactivate", "--sync", window});
  SleepMs(500);
  Screenshot(window, "desktop.png");

  Press(window, {"alt+o", "c"});
  std::string dialog = WaitForDialog(pid, "Coordinator");
  ASSERT_FALSE(dialog.empty());
  SleepMs(500);
  Screenshot(dialog, "coordinator.png");
  Press(dialog, {"Escape"});
  Stop(pid, SIGTERM, 5000);
  pids_.resize(1);
}

}  // namespace
}  // namespace e2e
