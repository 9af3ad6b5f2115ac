// A volunteer's revstackd as users run it, against loopback coordinators: one
// that is down, one that serves it, and the console under a log reader that
// reads every line or none.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/project.h"
#include "platform/clock.h"

namespace {

using namespace e2e;

// A loopback listener that accepts every connection and closes it at once,
// counting them: a coordinator that ends every call with an error.
class ClosingListener {
 public:
  ClosingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 64);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          accepted_.fetch_add(1);
          close(c);
        }
      }
    });
  }
  ~ClosingListener() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class VolunteerTest : public ProjectFixture {};

TEST_F(VolunteerTest, ACoordinatorThatFailsEveryCallIsCalledTwiceIn30Seconds) {
  ClosingListener down;
  std::string patient = root_ + "/Patient";
  PrepareVolunteer(patient, "Patient", down.port(), 4);
  pid_t waiting = Start({"-W", patient}, patient + "/stdout.log", config_);
  pids_.push_back(waiting);
  // A script's volunteer gives up after as many failed calls as it allows.
  std::string script = root_ + "/Script";
  PrepareVolunteer(script, "Script", down.port(), 4, "FailedCallLimit=1\r\n");
  pid_t quitter = Start({"-W", script, "--exit-when-done"}, script + "/stdout.log", config_);
  pids_.push_back(quitter);
  EXPECT_EQ(WaitExit(quitter, 15000), 1) << ReadFile(script + "/stdout.log");

  SleepMs(30500);
  int calls = down.accepted() - 1;  // the quitter's one call
  std::string log = ReadFile(patient + "/stdout.log");
  // The first call at start and one more after a wait of 22.5 to 30 seconds.
  EXPECT_GE(calls, 1) << log;
  EXPECT_LE(calls, 2) << log;
  EXPECT_EQ(Count(log, "Client: the call to 127.0.0.1 port " + std::to_string(down.port()) + " failed ("),
            calls)
      << log;
  EXPECT_EQ(Count(log, "; next try in "), calls) << log;
  EXPECT_EQ(Stop(waiting, SIGTERM, 10000), 0);
}

}  // namespace
