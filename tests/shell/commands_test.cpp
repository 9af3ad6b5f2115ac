// The command dispatcher: display modes, dialogs' follow-up, install items,
// the user line, the Status text, and the User Information OK.
// Runs under ThreadSanitizer.
#include "shell/commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/scheduler.h"
#include "compute/placement.h"
#include "compute/worker.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/results.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "shell/autostart.h"
#include "shell/startup.h"
#include "support/loopback.h"
#include "support/programstate.h"
#include "support/recordingfrontend.h"
#include "support/savedenv.h"
#include "support/tempfolder.h"
#include "view/logview.h"
#include "view/quitting.h"
#include "view/title.h"

namespace {

namespace fs = std::filesystem;

struct Box {
  std::string caption;
  std::string text;
};
std::vector<Box> g_boxes;
void RecordBox(const char* caption, const char* text) { g_boxes.push_back({caption, text}); }

int g_menu_changes = 0;
void CountMenuChange() { ++g_menu_changes; }

// What the dialogs of the test leave in memory before the command goes on.
int32_t g_preferences_frequency = 0;
int32_t g_preferences_depth = 0;
void EditPreferences() {
  Shell.DisplayFrequency = g_preferences_frequency;
  Shell.DisplayDepth = g_preferences_depth;
}
int32_t g_priority_entered = 0;
void EditPriority() { Priority = g_priority_entered; }
int g_dialogs_run = 0;
void CountDialog() { ++g_dialogs_run; }

FrontEndHooks Hooks() {
  FrontEndHooks hooks;
  hooks.message_box = RecordBox;
  hooks.menu_changed = CountMenuChange;
  hooks.preferences = EditPreferences;
  hooks.set_priority = EditPriority;
  hooks.about = CountDialog;
  hooks.user_information = CountDialog;
  return hooks;
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("revstack-commands");
    ASSERT_FALSE(folder_.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    saved_cwd_ = cwd;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    Reset();
    SetAutostartExecutable(folder_ + "/revstackd");
    g_boxes.clear();
    g_menu_changes = 0;
    g_dialogs_run = 0;
    StartRecordingUi();
    SetFrontEndHooks(Hooks());
  }
  void TearDown() override {
    Quitting = 1;
    WaitForWorker();
    for (int i = 0; i < 300 && ConnectionThreadRunning(); ++i) SleepMs(10);
    StopRecordingUi();
    Reset();
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    RemoveTree(folder_);
  }
  static void Reset() { ResetProgramState(); }

  std::string folder_;
  std::string saved_cwd_;
  SavedEnv config_{"XDG_CONFIG_HOME"};
};

TEST_F(CommandsTest, UnknownNumbersDoNothing) {
  for (int command : {0, 32770, 32775, 32780, 32790, 57667, 57669, -1}) DispatchCommand(command);
  EXPECT_FALSE(fs::exists("REVSTACK.INI"));
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_EQ(g_dialogs_run, 0);
  EXPECT_TRUE(RecordedUiEvents().empty());
}

TEST_F(CommandsTest, TrayIconToggleAddsOrRemovesTheIconAndClearsNoIcon) {
  TrayIcon = 0;
  Shell.HideIcon = 1;
  DispatchCommand(kCmdTrayIcon);
  EXPECT_EQ(TrayIcon.load(), 1);
  EXPECT_EQ(Shell.HideIcon, 0);
  EXPECT_TRUE(ShellMenu.tray_icon_checked);
  EXPECT_FALSE(ShellMenu.no_icon_checked);
  ASSERT_EQ(RecordedUiEvents("tray-add").size(), 1u);
  EXPECT_EQ(RecordedUiEvents("tray-add")[0].text, "Revstack 1.0");
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "HideIcon=0\r\nTrayIcon=1\r\n");

  DispatchCommand(kCmdTrayIcon);
  EXPECT_EQ(TrayIcon.load(), 0);
  EXPECT_FALSE(ShellMenu.tray_icon_checked);
  EXPECT_EQ(RecordedUiEvents("tray-delete").size(), 1u);
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "HideIcon=0\r\nTrayIcon=0\r\n");
  EXPECT_GE(g_menu_changes, 2);
}

TEST_F(CommandsTest, NoIconRemovesTheTrayIconAndWarnsEveryTime) {
  TrayIcon = 1;
  DispatchCommand(kCmdNoIcon);
  EXPECT_EQ(Shell.HideIcon, 1);
  EXPECT_EQ(TrayIcon.load(), 0);
  EXPECT_EQ(RecordedUiEvents("tray-delete").size(), 1u);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].caption, "Warning");
  EXPECT_EQ(g_boxes[0].text,
            "WARNING: It is recommended that you create a shortcut to Revstack.exe and define "
            "a shortcut key.  If you do not do this you will be unable to activate Revstack "
            "once you minimize it.");
  EXPECT_TRUE(ShellMenu.no_icon_checked);
  EXPECT_FALSE(ShellMenu.tray_icon_checked);

  // Off again changes nothing else: no tray icon comes back.
  DispatchCommand(kCmdNoIcon);
  EXPECT_EQ(Shell.HideIcon, 0);
  EXPECT_EQ(TrayIcon.load(), 0);
  EXPECT_TRUE(RecordedUiEvents("tray-add").empty());
  EXPECT_EQ(g_boxes.size(), 1u);

  DispatchCommand(kCmdNoIcon);
  EXPECT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(RecordedUiEvents("tray-delete").size(), 1u);  // no icon to remove this time
  EXPECT_EQ(ReadFile("REVSTACK.INI"), "HideIcon=1\r\nTrayIcon=0\r\n");
}

TEST_F(CommandsTest, PreferencesAndPriorityAreClampedAndWrittenWhateverTheButton) {
  struct Case {
    int32_t frequency, depth, priority;
    int32_t frequency_stored, depth_stored, priority_stored;
  } cases[] = {
      {0, -2, 0, 1, 1, 1},
      {45, 6, 15, 45, 6, 10},
      {1, 1, 5, 1, 1, 5},
  };
  for (const Case& c : cases) {
    g_preferences_frequency = c.frequency;
    g_preferences_depth = c.depth;
    g_priority_entered = c.priority;
    DispatchCommand(kCmdPreferences);
    DispatchCommand(kCmdPriority);
    EXPECT_EQ(Shell.DisplayFrequency, c.frequency_stored);
    EXPECT_EQ(Priority.load(), c.priority_stored);
    EXPECT_EQ(GetSettingInt("DisplayFrequency", -9), c.frequency_stored);
    EXPECT_EQ(GetSettingInt("DisplayDepth", -9), c.depth_stored);
    EXPECT_EQ(GetSettingInt("Priority", -9), c.priority_stored);
  }
  // A cancelled dialog leaves the values as they were and still writes them.
  FrontEndHooks hooks = Hooks();
  hooks.preferences = nullptr;
  SetFrontEndHooks(hooks);
  DispatchCommand(kCmdPreferences);
  EXPECT_EQ(GetSettingInt("DisplayFrequency", -9), 1);
}

TEST_F(CommandsTest, InstallItemsRegisterAndUpdateTheMenu) {
  DispatchCommand(kCmdNormalInstall);
  EXPECT_EQ(BootState.load(), 1);
  EXPECT_TRUE(InstallMenu.normal_install_checked);
  EXPECT_FALSE(InstallMenu.uninstall_greyed);
  EXPECT_EQ(g_menu_changes, 1);
  EXPECT_TRUE(fs::exists(AutostartEntryPath(folder_ + "/revstackd")));
  DispatchCommand(kCmdServiceInstall);
  EXPECT_EQ(BootState.load(), 1);
  DispatchCommand(kCmdUninstall);
  EXPECT_EQ(BootState.load(), 0);
  EXPECT_TRUE(InstallMenu.uninstall_greyed);
  EXPECT_FALSE(InstallMenu.normal_install_checked);
  EXPECT_FALSE(fs::exists(AutostartEntryPath(folder_ + "/revstackd")));
  EXPECT_EQ(g_menu_changes, 3);
}

TEST_F(CommandsTest, UserInformationAppendsTheUserLineWithoutThePassword) {
  DispatchCommand(kCmdUserInformation);
  EXPECT_EQ(g_dialogs_run, 1);
  EXPECT_FALSE(fs::exists("SOLUTION.TXT"));

  snprintf(Shell.TeamName, sizeof(Shell.TeamName), "Flippers");
  snprintf(Shell.Password, sizeof(Shell.Password), "secret");
  DispatchCommand(kCmdUserInformation);
  std::string log = ReadFile("SOLUTION.TXT");
  EXPECT_NE(log.find("User: Team Flippers\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);

  snprintf(Shell.UserName, sizeof(Shell.UserName), "Ada");
  snprintf(Shell.UserEmailAddr, sizeof(Shell.UserEmailAddr), "ada@host");
  DispatchCommand(kCmdUserInformation);
  log = ReadFile("SOLUTION.TXT");
  EXPECT_NE(log.find("User: Name Ada Mail ada@host Team Flippers\r\n"), std::string::npos) << log;
}

TEST_F(CommandsTest, StatusListsTheQueuedProblemNames) {
  struct Case {
    const char* queue;
    const char* text;
  } cases[] = {
      {"", "You have no work queued up."},
      {"WORK=1,T-5,6,2,1\r\n", "You have 1 queued work :\n\nT-5"},
      {"WORK=1,A,6,2,1\r\nWORK=2,B,6,1\r\nWORK=3,C\r\n", "You have 3 queued works :\n\nA, B, C"},
      {"WORK=1\r\nWORK=2,B,3\r\n", "You have 2 queued works :\n\n, B"},
      {"PASSWORD=x\r\nWORK=2,B,3\r\n", "You have 2 queued works :\n\n, B"},
  };
  for (const Case& c : cases) {
    ResetLineFiles();
    WriteFile("FLIPWORK.INI", c.queue);
    g_boxes.clear();
    DispatchCommand(kCmdStatus);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].caption, "Status");
    EXPECT_EQ(g_boxes[0].text, c.text) << c.queue;
  }
  // Names stop once the text reaches 1800 characters.
  ResetLineFiles();
  std::string queue;
  for (int i = 0; i < 40; ++i) queue += "WORK=" + std::to_string(i) + "," + std::string(90, 'n') + ",5,1\r\n";
  WriteFile("FLIPWORK.INI", queue);
  std::string text = BuildStatusText();
  EXPECT_GE(text.size(), 1800u);
  EXPECT_LT(text.size(), 1800u + 2 + 90);
}

// After the queue, the Status box lists the results waiting in the outbox
// (never a password line), and says how many it left out of a long list.
TEST_F(CommandsTest, StatusListsTheResultsWaitingAfterTheQueue) {
  WriteFile("FLIPWORK.INI", "WORK=1,T-5,6,2,1\r\n");
  WriteFile(
      "LOG.TXT",
      "1: 1 solutions found in 9 nodes (0 ms)\r\nPASSWORD=old\r\n2: 0 solutions found in 4 nodes (0 ms)\r\n");
  EXPECT_EQ(BuildStatusText(),
            "You have 1 queued work :\n\nT-5\n\n2 results wait to be sent to the coordinator:\n\n"
            "1: 1 solutions found in 9 nodes (0 ms)\n2: 0 solutions found in 4 nodes (0 ms)");
  ResetLineFiles();
  WriteFile("FLIPWORK.INI", "");
  WriteFile("LOG.TXT", "7: 1 solutions found in 9 nodes (0 ms)\r\n");
  EXPECT_EQ(BuildStatusText(),
            "You have no work queued up.\n\n1 result waits to be sent to the coordinator:\n\n"
            "7: 1 solutions found in 9 nodes (0 ms)");
  ResetLineFiles();
  std::string outbox;
  for (int i = 0; i < 200; ++i)
    outbox += std::to_string(i) + ": 1 solutions found in 123456 nodes (0 ms)\r\n";
  WriteFile("LOG.TXT", outbox);
  std::string text = BuildStatusText();
  EXPECT_LT(text.size(), 4000u);
  EXPECT_NE(text.find("200 results wait"), std::string::npos);
  EXPECT_NE(text.find(" more)"), std::string::npos);
}

TEST_F(CommandsTest, UserInformationOkStoresTheFieldsAndHandsOverTheFormerPassword) {
  // A port that refuses connections, so the connection thread's calls fail
  // at once and go nowhere else.
  int port = 0;
  int holder = BindLoopback(&port);
  WriteFile("REVSTACK.INI", "ServerHost=127.0.0.1\r\nServerPort=" + std::to_string(port) + "\r\n");
  std::string long_name(300, 'x');
  UserInformationOk(long_name.c_str(), "m@host", "team", "first", 250);
  EXPECT_EQ(std::string(Shell.UserName), long_name.substr(0, 254));
  EXPECT_EQ(Shell.Ranges, 100);
  EXPECT_EQ(ConnectWanted.load(), 1);
  EXPECT_TRUE(ConnectionThreadRunning());
  EXPECT_FALSE(OutboxPassword().has_value());  // the former password was empty
  // On disk as written (the connection thread runs: the store stays as it is).
  std::string settings = ReadFile("REVSTACK.INI");
  EXPECT_NE(settings.find("\r\nRanges=100\r\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\r\nPassword=first\r\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\r\nUserName=" + long_name.substr(0, 254) + "\r\n"), std::string::npos);

  UserInformationOk("n", "m", "t", "first", -3);
  EXPECT_EQ(Shell.Ranges, 0);
  EXPECT_FALSE(OutboxPassword().has_value());  // unchanged: nothing queued

  UserInformationOk("n", "m", "t", "Second", 5);
  EXPECT_EQ(OutboxPassword().value_or(""), "first");
  EXPECT_STREQ(Shell.Password, "Second");
  close(holder);
}

TEST_F(CommandsTest, ChangingThePasswordQueuesTheStoredOneBeforeTheShellHoldsOne) {
  // As at a headless start with --password=: the shell has not read the
  // settings yet, the file holds the password the coordinator knows.
  WriteFile("REVSTACK.INI", "Password=known\r\n");
  Shell.Password[0] = '\0';
  ChangePassword("fresh");
  EXPECT_EQ(OutboxPassword().value_or(""), "known");
  EXPECT_STREQ(Shell.Password, "fresh");
  EXPECT_NE(ReadFile("REVSTACK.INI").find("Password=fresh\r\n"), std::string::npos);
  OutboxRemovePassword();
  ChangePassword("fresh");  // the same: nothing to hand over
  EXPECT_FALSE(OutboxPassword().has_value());
}

TEST_F(CommandsTest, ExitPreparesTheEndAndAsksTheLoopToQuit) {
  DispatchCommand(kCmdExit);
  EXPECT_EQ(Quitting.load(), 1);
  EXPECT_EQ(QuitPosted.load(), 1);
}

TEST_F(CommandsTest, PostedCommandsComeBackInPostingOrder) {
  int command = 0;
  EXPECT_FALSE(TakePostedCommand(&command));
  PostCommand(kCmdContinue);
  PostCommand(kCmdUserInformation);
  ASSERT_TRUE(TakePostedCommand(&command));
  EXPECT_EQ(command, kCmdContinue);
  ASSERT_TRUE(TakePostedCommand(&command));
  EXPECT_EQ(command, kCmdUserInformation);
  EXPECT_FALSE(TakePostedCommand(&command));
}

}  // namespace
