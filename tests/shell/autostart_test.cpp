// Start at login: the autostart entry, its Exec value, and the messages and
// menu states of Install and Uninstall.
#include "shell/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "support/filefaults.h"
#include "support/loglines.h"
#include "support/savedenv.h"
#include "support/tempfolder.h"
#include "view/logview.h"
#include "view/quitting.h"

namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("revstack-autostart");
    ASSERT_FALSE(folder_.empty());
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    Quitting = 0;
    ResetLogView();
    ResetAutostart();
    executable_ = folder_ + "/opt/revstack/revstackd";
    SetAutostartExecutable(executable_);
  }
  void TearDown() override {
    ResetAutostart();
    ResetLogView();
    RemoveTree(folder_);
  }

  std::string Entry() const { return AutostartEntryPath(executable_); }

  SavedEnv config_{"XDG_CONFIG_HOME"};
  SavedEnv home_{"HOME"};
  std::string folder_;
  std::string executable_;
};

TEST(AutostartExecTest, QuotesAndEscapesThePath) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/revstackd", "\"/usr/bin/revstackd\""},
      {"/home/v/my programs/revstack", "\"/home/v/my programs/revstack\""},
      {"/a\"b", "\"/a\\\\\"b\""},  // \" inside the quotes, its \ doubled
      {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},  // a backslash takes four
      {"/100%/x", "\"/100%%/x\""},   // % is a field code
      {"/a\nb", "\"/a\\nb\""},
  };
  for (const Case& c : cases) EXPECT_EQ(AutostartExecValue(c.path), c.exec) << c.path;
}

TEST_F(AutostartTest, EntryFolderFollowsXdgConfigHomeThenHome) {
  EXPECT_EQ(AutostartFolder(), folder_ + "/config/autostart");
  EXPECT_EQ(Entry().rfind(folder_ + "/config/autostart/revstack-", 0), 0u);
  EXPECT_NE(AutostartEntryPath("/one/revstackd"), AutostartEntryPath("/two/revstackd"));

  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  setenv("HOME", "/home/volunteer", 1);
  EXPECT_EQ(AutostartFolder(), "/home/volunteer/.config/autostart");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(AutostartFolder(), "/home/volunteer/.config/autostart");
  unsetenv("HOME");
  EXPECT_EQ(AutostartFolder(), "");
  EXPECT_EQ(AutostartEntryPath("/x"), "");
}

TEST_F(AutostartTest, InstallOnceThenUninstallWithTheMessagesAndMenuStates) {
  ReadBootState();
  EXPECT_EQ(BootState.load(), 0);
  UpdateInstallMenu();
  EXPECT_TRUE(InstallMenu.uninstall_greyed);
  EXPECT_FALSE(InstallMenu.normal_install_checked);

  RegisterAtBoot(1);
  EXPECT_EQ(BootState.load(), 1);
  ASSERT_TRUE(fs::exists(Entry()));
  std::string text = ReadFile(Entry());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=" + AutostartExecValue(executable_) + " -W " +
                      AutostartExecValue(fs::current_path().string()) + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"Revstack 1.0 will start automatically the next time you'll "
                                      "restart your computer",
                                      "You can disable this by clicking on Options/Uninstall"}));
  UpdateInstallMenu();
  EXPECT_FALSE(InstallMenu.uninstall_greyed);
  EXPECT_TRUE(InstallMenu.normal_install_checked);
  EXPECT_FALSE(InstallMenu.service_install_checked);
  EXPECT_STREQ(InstallMenu.uninstall_text, "&Uninstall");

  // Registered already: neither install mode changes or says anything.
  ResetLogView();
  RegisterAtBoot(1);
  RegisterAtBoot(2);
  EXPECT_TRUE(LogLines().empty());

  // A later start sees the entry.
  BootState = 0;
  ReadBootState();
  EXPECT_EQ(BootState.load(), 1);

  RegisterAtBoot(0);
  EXPECT_EQ(BootState.load(), 0);
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Revstack 1.0 is now disabled at boot",
                                                  "You can enable this by clicking on Options/Install"}));
  UpdateInstallMenu();
  EXPECT_TRUE(InstallMenu.uninstall_greyed);
  EXPECT_FALSE(InstallMenu.normal_install_checked);

  // Uninstall while not registered: nothing.
  ResetLogView();
  RegisterAtBoot(0);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(BootState.load(), 0);
}

TEST_F(AutostartTest, ServiceInstallDoesWhatNormalInstallDoes) {
  RegisterAtBoot(2);
  EXPECT_EQ(BootState.load(), 1);
  EXPECT_TRUE(fs::exists(Entry()));
  EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(AutostartTest, TwoExecutablesHaveAnEntryEach) {
  RegisterAtBoot(1);
  std::string other = folder_ + "/second/revstackd";
  SetAutostartExecutable(other);
  BootState = 0;
  ReadBootState();
  EXPECT_EQ(BootState.load(), 0);
  RegisterAtBoot(1);
  EXPECT_TRUE(fs::exists(Entry()));
  EXPECT_TRUE(fs::exists(AutostartEntryPath(other)));
  RegisterAtBoot(0);
  EXPECT_TRUE(fs::exists(Entry()));
  EXPECT_FALSE(fs::exists(AutostartEntryPath(other)));
}

TEST_F(AutostartTest, FailuresAreReportedAndLeaveBootStateAlone) {
  // No folder to look in: nothing is read, written or said.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  BootState = 1;
  ReadBootState();
  EXPECT_EQ(BootState.load(), 1);
  BootState = 0;
  RegisterAtBoot(1);
  EXPECT_EQ(BootState.load(), 0);
  EXPECT_TRUE(LogLines().empty());

  // The autostart folder cannot be made: a file stands where a folder should be.
  std::ofstream(folder_ + "/plain-file") << "x";
  setenv("XDG_CONFIG_HOME", (folder_ + "/plain-file").c_str(), 1);
  RegisterAtBoot(1);
  EXPECT_EQ(BootState.load(), 0);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Can't create registry key."});

  // The entry cannot be written: its temporary name is taken by a folder.
  ResetLogView();
  setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
  fs::create_directories(Entry() + ".tmp");
  RegisterAtBoot(1);
  EXPECT_EQ(BootState.load(), 0);
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Can't write registry value."});

  // The entry cannot be removed: a folder holding a file stands in its place.
  ResetLogView();
  fs::create_directories(Entry() + "/inside");
  BootState = 1;
  RegisterAtBoot(0);
  EXPECT_EQ(BootState.load(), 1);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Can't write registry value."});
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenIsNotLeftHalfWritten) {
  for (const FileFaultCase& f : kReplaceFaults) {
    ResetLogView();
    InjectFileFault(f.step, 0, f.error, ".desktop");
    RegisterAtBoot(1);
    ClearFileFaults();
    EXPECT_EQ(BootState.load(), 0);
    EXPECT_FALSE(fs::exists(Entry()));
    EXPECT_FALSE(fs::exists(Entry() + ".tmp"));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Can't write registry value."}));
  }
  RegisterAtBoot(1);
  EXPECT_EQ(BootState.load(), 1);
  EXPECT_TRUE(fs::exists(Entry()));
}

}  // namespace
