// revstackd's own start as a headless volunteer or an operator sees it, with
// the real program: the settings it shows and uses, the processor of a fresh
// copy, a working folder it cannot write, a port it cannot bind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/support/project.h"
#include "support/text.h"

namespace {

using namespace e2e;

class DaemonTest : public OfflineProjectFixture {
 protected:
  // A fresh folder (never started: no AutoInstall) for a volunteer that
  // calls only the refusing port.
  std::string Fresh(const std::string& name, const std::string& extra = std::string()) {
    const std::string folder = root_ + "/" + name;
    PrepareVolunteer(folder, name, port_, 0, extra);
    return folder;
  }
};

// One copy per core: a processor chosen before the first start stays.
TEST_F(DaemonTest, AFreshCopyKeepsTheProcessorItWasGiven) {
  for (int cpu = 1; cpu <= 3; ++cpu) {
    SCOPED_TRACE(cpu);
    const std::string folder = Fresh("Core" + std::to_string(cpu));
    const std::string log = folder + "/stdout.log";
    pid_t pid = Start({"-W", folder, "--set", "CpuNumber=" + std::to_string(cpu)}, log, config_);
    pids_.push_back(pid);
    ASSERT_TRUE(WaitForText(log, "Running processor " + std::to_string(cpu) + " out of ", 15000))
        << ReadFile(log);
    EXPECT_EQ(Stop(pid, SIGTERM, 10000), 0);
    pids_.pop_back();
    EXPECT_EQ(SettingOf(folder, "CpuNumber", -1), cpu);
    EXPECT_EQ(SettingOf(folder, "CpuId", -1), cpu);
  }
}

// revstackd as a user other than the files' owner: root writes everywhere,
// so as root the program runs as nobody.
pid_t StartAsOtherUser(const std::vector<std::string>& args, const std::string& log,
                       const std::string& config) {
  if (geteuid() != 0) return Start(args, log, config);
  std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", Revstackd()};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return StartProgram("/usr/bin/setpriv", wrapped, log, config);
}

// A folder that takes no new file is refused at once, with one line that
// says what cannot be written and why, before any call and any change.
TEST_F(DaemonTest, AFolderThatCannotBeWrittenIsRefusedBeforeAnyCall) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to leave root";
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  const std::string locked = Fresh("Locked");
  const std::string settings = ReadFile(locked + "/REVSTACK.INI");
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  const std::string log = root_ + "/locked.log";
  pid_t pid = StartAsOtherUser({"-W", locked}, log, config_);
  pids_.push_back(pid);
  EXPECT_EQ(WaitExit(pid, 15000), 1) << ReadFile(log);
  pids_.clear();
  const std::string out = ReadFile(log);
  EXPECT_EQ(out.rfind("revstackd: cannot ", 0), 0u) << out;
  EXPECT_EQ(Count(out, "\n"), 1) << out;
  EXPECT_NE(out.find(": Permission denied\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Client:"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(locked + "/REVSTACK.INI"), settings);
  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
}

// The settings line shows each value as the program uses it: a port outside
// 0 to 65535 is shown, and called, as 2020. An empty host resolves to
// nothing, so no call leaves the program.
TEST_F(DaemonTest, TheSettingsLineShowsThePortThatIsCalled) {
  for (const char* port : {"99999", "-3"}) {
    SCOPED_TRACE(port);
    const std::string folder = root_ + "/Port" + port;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteFile(folder + "/REVSTACK.INI", std::string("ServerHost=\r\nServerPort=") + port +
                                            "\r\nTrayIcon=0\r\nUserName=P\r\nAutoInstall=1\r\n");
    const std::string log = folder + "/stdout.log";
    pid_t pid = Start({"-W", folder}, log, config_);
    pids_.push_back(pid);
    EXPECT_TRUE(WaitForText(log, "the call to  port 2020 failed (host not found)", 15000)) << ReadFile(log);
    EXPECT_EQ(Stop(pid, SIGTERM, 10000), 0);
    pids_.pop_back();
    EXPECT_NE(ReadFile(log).find(" ServerPort=2020 "), std::string::npos) << ReadFile(log);
  }
}

// A value the program uses other than written is told once, at the start,
// with the value used; so is a key written twice.
TEST_F(DaemonTest, ValuesUsedOtherThanWrittenAreToldOnceAtTheStart) {
  const std::string folder = root_ + "/Notes";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteFile(folder + "/REVSTACK.INI",
            "ServerHost=\r\nTrayIcon=0\r\nUserName=N\r\nAutoInstall=1\r\nRanges=abc\r\n"
            "CheckpointSeconds=-5\r\nPriority=99\r\nranges=4\r\n");
  const std::string log = folder + "/stdout.log";
  pid_t pid = Start({"-W", folder}, log, config_);
  pids_.push_back(pid);
  ASSERT_TRUE(WaitForText(log, "Settings: CheckpointSeconds=-5 is below 0; 0 is used", 15000))
      << ReadFile(log);
  EXPECT_EQ(Stop(pid, SIGTERM, 10000), 0);
  pids_.pop_back();
  const std::string out = ReadFile(log);
  for (const char* note : {"Settings: Ranges=abc is not a whole number; 0 is used\n",
                           "Settings: Ranges has 2 lines; the first, Ranges=abc, is used\n",
                           "Settings: Priority=99 is above 10; 10 is used\n",
                           "Settings: CheckpointSeconds=-5 is below 0; 0 is used\n"}) {
    EXPECT_EQ(Count(out, note), 1) << note << out;
  }
}

// A key given with --set is found whatever its letter case and written as
// the key table spells it.
TEST_F(DaemonTest, SetTakesAKeyInAnyCaseAndWritesItsOwnSpelling) {
  const std::string folder = Fresh("Spelling", "AutoInstall=1\r\n");
  const std::string log = folder + "/stdout.log";
  pid_t pid = Start({"-W", folder, "--set", "verbose=1", "--set=TRAYICON=0"}, log, config_);
  pids_.push_back(pid);
  ASSERT_TRUE(WaitForText(log, " Verbose=1 ", 15000)) << ReadFile(log);
  EXPECT_EQ(Stop(pid, SIGTERM, 10000), 0);
  pids_.pop_back();
  const std::string settings = ReadFile(folder + "/REVSTACK.INI");
  EXPECT_NE(settings.find("\r\nVerbose=1\r\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("TrayIcon=0\r\n"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("verbose"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("TRAYICON"), std::string::npos) << settings;
}

}  // namespace
