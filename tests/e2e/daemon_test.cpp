// revstackd's own start as a headless volunteer or an operator sees it, with
// the real program: the settings it shows and uses, the processor of a fresh
// copy, a working folder it cannot write, a port it cannot bind.
#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
