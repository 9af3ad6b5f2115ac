// Start-up and shutdown: the command line, the folder key and the one-copy
// lock, the settings read at start, the first start, and a stop during a
// computation.
// Runs under ThreadSanitizer.
#include "shell/startup.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compute/placement.h"
#include "compute/worker.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/results.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/instancelock.h"
#include "platform/localsocket.h"
#include "search/workunit.h"
#include "shell/autostart.h"
#include "shell/commands.h"
#include "support/heavyunit.h"
#include "support/locknames.h"
#include "support/loglines.h"
#include "support/programstate.h"
#include "support/recordingfrontend.h"
#include "support/savedenv.h"
#include "support/tempfolder.h"
#include "view/frontend.h"
#include "view/logview.h"
#include "view/quitting.h"
#include "view/title.h"

namespace {

namespace fs = std::filesystem;

// An empty string stands for failure: getcwd returns null when the path does not fit the 4096
// bytes or the folder is gone. A comparison with a real folder then fails.
std::string Cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

// Runs in SetUp, in TearDown and between the cases of a table, so it has to work whether or not a
// recording was started. The recording ends before the state below it is cleared.
void ResetShellUnits() {
  StopRecordingUi();
  ResetProgramState();
}

// Each test runs in a fresh working folder of its own, with its own
// configuration folder for autostart entries.
class StartupTest : public ::testing::Test {
 protected:
  // The old working folder is noted before chdir, as TearDown has to return there. The autostart
  // program is named after the reset, so that the reset cannot undo it.
  void SetUp() override {
    saved_cwd_ = Cwd();
    folder_ = MakeTempFolder("revstack-startup");
    ASSERT_FALSE(folder_.empty());
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    fs::create_directory(folder_ + "/config");
    // The last argument of 1 replaces a value the user already has, which keeps autostart entries
    // out of the real configuration folder. config_ is a member, so it is constructed before this
    // line runs and destroyed after TearDown.
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    ResetShellUnits();
    SetAutostartExecutable(folder_ + "/bin/revstackd");
  }
  // A test may leave a worker computing. Quitting is raised first and the worker waited for, so
  // that it is not running while the state is reset and its folder removed. The process leaves the
  // folder before deleting it.
  void TearDown() override {
    Quitting = 1;
    WaitForWorker();
    ResetShellUnits();
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    RemoveTree(folder_);
  }

  std::string folder_;
  std::string saved_cwd_;
  SavedEnv config_{"XDG_CONFIG_HOME"};
};

// The key starts at 0 and takes each character as key * 17 + character. "ab" gives 97 * 17 + 98 =
// 1747, and "a\xFF" gives 1649 - 1 = 1648, because 0xFF counts as -1.
TEST(InstanceKeyTest, FollowsTheFolderSpelling) {
  struct Case {
    const char* path;
    int32_t key;
  } cases[] = {
      {"", 0},
      {"a", 97},
      {"ab", 97 * 17 + 98},
      {"/", 47},
      {"\xC3", -61},  // characters from 128 up count as negative
      {"a\xFF", 97 * 17 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(InstanceKey(c.path), c.key) << c.path;

  // Long paths wrap at 32 bits exactly as unsigned arithmetic does.
  std::string path = "/home/volunteer/projects/revstack/working/folder/with/a/long/name";
  // The sum is kept unsigned because overflow of a signed integer is undefined in C++, while
  // unsigned arithmetic wraps modulo 2^32. The cast through int8_t keeps characters from 128 up
  // negative: 0xC3 is added as 2^32 - 61.
  uint32_t expected = 0;
  for (char ch : path) expected = expected * 17u + static_cast<uint32_t>(static_cast<int8_t>(ch));
  EXPECT_EQ(InstanceKey(path.c_str()), static_cast<int32_t>(expected));
  // The key belongs to the text of the path, not to the folder: a trailing slash adds one more
  // step and gives another key, hence another lock.
  EXPECT_NE(InstanceKey("/tmp/a"), InstanceKey("/tmp/a/"));
}

// An option is '-' or '/' and one letter, W in either case. Its folder may follow directly or
// after a blank, quoted or not, and may itself begin with '/': in "/w /tmp/x" the second word is a
// value, not an option. "-W" with nothing behind it still yields one entry, an empty one, while a
// lone "-" yields none.
TEST(CommandLineTest, ScanFindsTheFoldersOfOptionW) {
  struct Case {
    const char* text;
    std::vector<std::string> folders;
  } cases[] = {
      {"", {}},
      {"-W /tmp/x", {"/tmp/x"}},
      {"/w /tmp/x", {"/tmp/x"}},
      {"-w\"/tmp/a b\"", {"/tmp/a b"}},
      {"/W \"/tmp/with spaces/x\" /x", {"/tmp/with spaces/x"}},
      {"-W /tmp/a b", {"/tmp/a"}},               // unquoted ends at the blank
      {"-W\"/tmp/unclosed", {"/tmp/unclosed"}},  // runs to the end
      {"-Wfolder", {"folder"}},
      {"/x /W /tmp/y", {"/tmp/y"}},  // unknown option skipped
      {"/x word /W /tmp/y", {}},     // a word ends the scan
      {"word -W /tmp/y", {}},
      {"-W /a -W /b", {"/a", "/b"}},
      {"-W", {""}},
      {"-", {}},
      {"--W /tmp/y", {}},            // letter '-', then a word
      {"-W\t/tmp/y", {"\t/tmp/y"}},  // only the blank separates
  };
  for (const Case& c : cases) EXPECT_EQ(ScanCommandLine(c.text), c.folders) << c.text;
}

TEST(CommandLineTest, JoinQuotesArgumentsWithBlanks) {
  // Arrays rather than literals, since argv is made of char* and a string literal does not convert
  // to that.
  char a[] = "-W";
  char b[] = "/tmp/a b";
  char c[] = "/x";
  char* argv[] = {a, b, c};
  EXPECT_EQ(JoinArguments(3, argv), "-W \"/tmp/a b\" /x");
  // Joining and scanning must fit together: the quotes added around "/tmp/a b" are what keeps the
  // scan from ending the folder at the blank.
  EXPECT_EQ(ScanCommandLine(JoinArguments(3, argv).c_str()), std::vector<std::string>{"/tmp/a b"});
  EXPECT_EQ(JoinArguments(0, argv), "");

  // A folder written onto the option ("-W/tmp/a b", what the shell leaves of
  // -W"/tmp/a b") is quoted after the option letter, so the scan still takes
  // it; a folder that merely begins with /W after a bare option is quoted whole.
  struct Case {
    // In the second case "/Work dir" follows a bare -W and is quoted whole. Split after its /W it
    // would become /W"ork dir", and the scan, seeing no quote at the start of the value, would end
    // the folder at the blank.
    std::vector<std::string> args;
    std::vector<std::string> folders;
  } cases[] = {
      {{"-W/tmp/a b"}, {"/tmp/a b"}},
      {{"/wwith blank", "-W", "/Work dir"}, {"with blank", "/Work dir"}},
      {{"-W", "-Wfoo bar"}, {"-Wfoo bar"}},
      {{"-Wplain"}, {"plain"}},
  };
  for (const Case& c : cases) {
    std::vector<char*> pointers;
    // JoinArguments takes char*, but the table is const, so the arguments are copied. The pointers
    // lead into these copies, which must stay unchanged until the joined text is built.
    std::vector<std::string> copies = c.args;
    for (std::string& arg : copies) pointers.push_back(arg.data());
    std::string text = JoinArguments(static_cast<int>(pointers.size()), pointers.data());
    EXPECT_EQ(ScanCommandLine(text.c_str()), c.folders) << text;
  }
}

// Cwd() returns the path with symbolic links resolved, so these comparisons need folder_ to be
// spelled that way too.
TEST_F(StartupTest, OptionWEntersTheFolderAndIgnoresOneThatCannotBeEntered) {
  std::string spaced = folder_ + "/with spaces";
  ASSERT_TRUE(fs::create_directory(spaced));
  std::string other = folder_ + "/other";
  ASSERT_TRUE(fs::create_directory(other));

  ApplyCommandLine(("-W \"" + spaced + "\"").c_str());
  EXPECT_EQ(Cwd(), spaced);
  // Options are applied from left to right. The first one enters other; the second names a folder
  // that does not exist and leaves the process where the first one put it.
  ApplyCommandLine(("/w " + other + " -W " + folder_ + "/missing").c_str());
  EXPECT_EQ(Cwd(), other);
  ApplyCommandLine(("word /W " + spaced).c_str());
  EXPECT_EQ(Cwd(), other);
}

TEST_F(StartupTest, StartUpBeginKeysTheLockByTheWorkingFolder) {
  std::string work = folder_ + "/volunteer";
  ASSERT_TRUE(fs::create_directory(work));
  ASSERT_EQ(StartUpBegin(("-W " + work).c_str()), kStartRunning);
  EXPECT_EQ(Cwd(), work);
  EXPECT_EQ(CurrentInstanceKey(), InstanceKey(work.c_str()));
  EXPECT_GE(InstanceLockFd(), 0);
}

// Counts the calls of the show_main_window hook; atomic, so the count holds whichever thread calls
// it.
std::atomic<int> g_shown{0};
void CountShow() { ++g_shown; }

TEST_F(StartupTest, ASecondCopyFindsTheLockHeldAndShowsTheFirst) {
  int other = HoldFolderLock();
  ASSERT_GE(other, 0);
  EXPECT_EQ(CreateInstanceLock(), kLockHeld);
  EXPECT_EQ(InstanceLockFd(), -1);
  close(other);

  // Now this process is the first copy; a knock on the lock shows its window.
  ASSERT_EQ(CreateInstanceLock(), kLockAcquired);
  EXPECT_EQ(HoldFolderLock(), -1);
  StartRecordingUi();
  FrontEndHooks hooks;
  hooks.show_main_window = CountShow;
  SetFrontEndHooks(hooks);
  g_shown = 0;
  EXPECT_EQ(PollInstanceLock(), 0);
  SetActivationDelay(0);
  EXPECT_TRUE(ActivateFirstCopy());
  EXPECT_EQ(PollInstanceLock(), 1);
  EXPECT_EQ(g_shown.load(), 1);

  // A copy in another folder has a lock of its own.
  std::string elsewhere = folder_ + "/elsewhere";
  ASSERT_TRUE(fs::create_directory(elsewhere));
  ASSERT_EQ(chdir(elsewhere.c_str()), 0);
  int beside = HoldFolderLock();
  EXPECT_GE(beside, 0);
  close(beside);
  ASSERT_EQ(chdir(folder_.c_str()), 0);

  // Once closed, the lock is free again.
  CloseInstanceLock();
  EXPECT_FALSE(ActivateFirstCopy());
  int again = HoldFolderLock();
  EXPECT_GE(again, 0);
  close(again);
}

TEST_F(StartupTest, ASecondCopyEndsAfterTheActivationDelay) {
  // The first copy, as another process would hold its lock and knock socket.
  int other = HoldFolderLock();
  ASSERT_GE(other, 0);
  int knocked_on = ListenLocal(kKnockSocket);
  ASSERT_GE(knocked_on, 0);
  SetActivationDelay(50);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(StartUpBegin(("-W " + folder_).c_str()), kStartSecondCopy);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  int knock = AcceptLocal(knocked_on);
  EXPECT_GE(knock, 0);
  if (knock >= 0) close(knock);
  close(knocked_on);
  close(other);
}

// Ranges stays within 0 to 100 and Priority within 1 to 10; frequency and depth are at least 1. A
// missing key gives the default. A value without a number counts as 0 and is then clamped, so
// DisplayFrequency=x gives 1 and not 30. Names match in any case, but "Ranges =5" is another name
// because of its blank.
TEST_F(StartupTest, SettingsAreReadWithTheStartUpClamps) {
  struct Case {
    const char* file;
    int32_t ranges, priority, frequency, depth;
  } cases[] = {
      {"", 10, 1, 30, 8},
      {"Priority=0\r\nRanges=500\r\nDisplayFrequency=0\r\nDisplayDepth=-4\r\n", 100, 1, 1, 1},
      {"Priority=25\r\nRanges=-5\r\nDisplayFrequency=-1\r\n", 0, 10, 1, 8},
      {"priority=7\r\nranges=12abc\r\nDisplayFrequency=5\r\nDisplayDepth=3\r\n", 12, 7, 5, 3},
      {"Priority=x\r\nRanges =5\r\nDisplayFrequency=x\r\n", 10, 1, 1, 8},
  };
  for (const Case& c : cases) {
    // Forgets the lines read for the previous case, so that the file written next is the one the
    // settings come from.
    ResetLineFiles();
    WriteFile("REVSTACK.INI", c.file);
    ReadShellSettings();
    EXPECT_EQ(Shell.Ranges, c.ranges) << c.file;
    EXPECT_EQ(Priority.load(), c.priority) << c.file;
    EXPECT_EQ(Shell.DisplayFrequency, c.frequency) << c.file;
    EXPECT_EQ(Shell.DisplayDepth, c.depth) << c.file;
  }

  ResetLineFiles();
  // Of the 300 characters the first 255 are kept. The window's coordinates are not clamped:
  // Bottom=-2 stays -2.
  std::string name(300, 'n');
  WriteFile("REVSTACK.INI", "UserName=" + name + "\r\nTrayIcon=0\r\nHideIcon=1\r\nServer=1\r\n" +
                                "CpuNumber=3\r\nCpus=8\r\nLeft=10\r\nBottom=-2\r\n");
  ReadShellSettings();
  EXPECT_EQ(std::string(Shell.UserName), name.substr(0, 255));
  EXPECT_EQ(TrayIcon.load(), 0);
  EXPECT_EQ(Shell.HideIcon, 1);
  EXPECT_EQ(Shell.Server, 1);
  EXPECT_EQ(CpuNumber.load(), 3);
  EXPECT_EQ(ProcessorCount.load(), 8);
  EXPECT_EQ(Shell.Left, 10);
  EXPECT_EQ(Shell.Bottom, -2);
}

// Empties the queue in the order of posting. command is read only after TakePostedCommand has
// returned true.
std::vector<int> TakeAllPosted() {
  std::vector<int> commands;
  int command;
  while (TakePostedCommand(&command)) commands.push_back(command);
  return commands;
}

TEST_F(StartupTest, FirstStartRegistersAtLoginWritesAutoInstallAndAsksForTheUser) {
  StartUpFinish();
  EXPECT_EQ(TakeAllPosted(), std::vector<int>{kCmdUserInformation});
  EXPECT_EQ(InitialShowState, kShowNormal);
  EXPECT_EQ(Shell.AutoInstall, 1);
  EXPECT_EQ(GetSettingInt("AutoInstall", 0), 1);
  EXPECT_EQ(GetSettingInt("CpuId", -1), CpuNumber.load());
  EXPECT_NE(ReadFile("REVSTACK.INI").find("CpuId="), std::string::npos);

  std::string entry = AutostartEntryPath(folder_ + "/bin/revstackd");
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(BootState.load(), 1);
  EXPECT_TRUE(InstallMenu.normal_install_checked);
  EXPECT_FALSE(InstallMenu.uninstall_greyed);

  std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Revstack 1.0 will start automatically the next time you'll restart your computer");
  EXPECT_EQ(log[1], "You can disable this by clicking on Options/Uninstall");
  EXPECT_EQ(log[2].rfind("Running processor ", 0), 0u) << log[2];
  EXPECT_GE(CpuNumber.load(), 1);  // no choice given: the count of processors

  // The tray icon is shown from the start with the idle picture.
  ShellView view;
  GetShellView(&view);
  EXPECT_TRUE(view.tray_shown);
  EXPECT_EQ(view.tray_tip, "Revstack 1.0");
}

// The first start counts the processors; a processor chosen before it (one
// copy per core) stays, only an absent choice takes the count.
TEST_F(StartupTest, FirstStartKeepsAProcessorChosenBeforeIt) {
  struct Case {
    const char* file;
    int32_t cpu;  // -1: the count of processors
  } cases[] = {{"", -1}, {"CpuNumber=2\r\n", 2}, {"cpunumber=1\r\n", 1}, {"CpuNumber=0\r\n", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ResetShellUnits();
    SetAutostartExecutable(folder_ + "/bin/revstackd");
    WriteFile("REVSTACK.INI", c.file);
    StartUpFinish();
    const int32_t expected = c.cpu >= 0 ? c.cpu : CpuNumber.load();
    if (c.cpu < 0) {
      EXPECT_GE(CpuNumber.load(), 1);
    }
    EXPECT_EQ(CpuNumber.load(), expected);
    EXPECT_EQ(GetSettingInt("CpuId", -1), expected);
    bool shown = false;
    for (const std::string& line : LogLines()) {
      shown |= line.rfind("Running processor " + std::to_string(expected) + " out of ", 0) == 0;
    }
    EXPECT_TRUE(shown);
    Quitting = 1;
    WaitForWorker();
  }
}

// With work waiting the window does not open normally: it is hidden if either TrayIcon or HideIcon
// is set, and minimised if both are off.
TEST_F(StartupTest, QueuedWorkPostsContinueBeforeUserInformation) {
  struct Case {
    const char* settings;
    ShowState show;
  } cases[] = {
      {"", kShowHidden},  // TrayIcon on by default
      {"TrayIcon=0\r\nHideIcon=1\r\n", kShowHidden},
      {"TrayIcon=0\r\n", kShowMinimised},
  };
  int registrations = 0;
  for (const Case& c : cases) {
    // Clears the program's state but not the folder. The autostart entry of the first case
    // therefore remains, while rewriting REVSTACK.INI drops the AutoInstall it saved, so each case
    // is a first start again.
    ResetShellUnits();
    SetAutostartExecutable(folder_ + "/bin/revstackd");
    WriteFile("REVSTACK.INI", c.settings);
    WriteFile("FLIPWORK.INI", "WORK=1,T-1,2,2,1\r\n");
    StartUpFinish();
    EXPECT_EQ(TakeAllPosted(), (std::vector<int>{kCmdContinue, kCmdUserInformation})) << c.settings;
    EXPECT_EQ(InitialShowState, c.show) << c.settings;
    EXPECT_EQ(BootState.load(), 1);
    for (const std::string& line : LogLines())
      if (line.find("will start automatically") != std::string::npos) ++registrations;
  }
  // Registered once: the later first starts find the entry and say nothing.
  EXPECT_EQ(registrations, 1);
}

std::atomic<int> g_forgotten{0};
// Gives a rectangle only until ForgetWindow has run. A shutdown that forgot the window before
// asking for its place would save nothing, so the test below also checks that order.
bool WindowRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  *left = 11;
  *top = 22;
  *right = 333;
  *bottom = 444;
  return g_forgotten == 0;
}
void ForgetWindow() { g_forgotten = 1; }

TEST_F(StartupTest, StopDuringAComputationKeepsTheUnitAndSavesTheWindow) {
  // The normal level: at the idle level a busy machine may starve the worker
  // for seconds before it sees the stop.
  WriteFile("REVSTACK.INI", "AutoInstall=1\r\nDisplayFrequency=1\r\nPriority=9\r\n");
  ReadShellSettings();
  StartRecordingUi();
  FrontEndHooks hooks;
  hooks.window_rect = WindowRect;
  hooks.forget_window = ForgetWindow;
  SetFrontEndHooks(hooks);
  g_forgotten = 0;

  std::string unit = HeavyWorkLine(77);
  QueueAdd(unit.c_str());  // starts the worker
  for (int i = 0; i < 200 && WorkerRunning == 0; ++i) SleepMs(5);
  ASSERT_EQ(WorkerRunning.load(), 1);
  SleepMs(100);

  // The stop comes at the search's next node: the unit, which takes far
  // longer than the test, is still queued afterwards.
  PrepareExit();
  EXPECT_EQ(WorkerRunning.load(), 0);
  EXPECT_EQ(Quitting.load(), 1);
  EXPECT_EQ(g_forgotten.load(), 1);
  ASSERT_EQ(QueueCount(), 1);
  EXPECT_EQ(QueueLine(0).value_or(""), unit);

  // Read back from disk, as the next start would.
  ResetLineFiles();
  EXPECT_EQ(GetSettingInt("Left", 0), 11);
  EXPECT_EQ(GetSettingInt("Top", 0), 22);
  EXPECT_EQ(GetSettingInt("Right", 0), 333);
  EXPECT_EQ(GetSettingInt("Bottom", 0), 444);
  EXPECT_EQ(QueueLine(0).value_or(""), unit);
}

// No window_rect hook is set here, so there is no place to save. Only the absence of Left= is
// checked; the file may hold other settings.
TEST_F(StartupTest, StopWithoutAWindowWritesNoRectangle) {
  PrepareExit();
  FinishExit();
  ResetLineFiles();
  EXPECT_EQ(ReadFile("REVSTACK.INI").find("Left="), std::string::npos);
}

}  // namespace
