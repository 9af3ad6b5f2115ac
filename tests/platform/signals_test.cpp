#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child of its own, so that the mask and the pending signals stay there:
// each signal is read from the descriptor as what it asks for, and none
// ends the process.
TEST(CloseSignals, EachArrivesThroughTheDescriptorAsWhatItAsksFor) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = BlockCloseSignals();
    if (fd < 0) _exit(10);
    if (ReadCloseSignal(fd) != CloseSignal::kNone) _exit(11);
    const struct {
      int signal;
      CloseSignal want;
    } cases[] = {
        {SIGHUP, CloseSignal::kReload}, {SIGTERM, CloseSignal::kClose}, {SIGINT, CloseSignal::kClose}};
    int code = 20;
    for (const auto& c : cases) {
      kill(getpid(), c.signal);
      if (ReadCloseSignal(fd) != c.want) _exit(code);
      ++code;
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
