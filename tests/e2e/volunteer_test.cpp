// A volunteer's revstackd as users run it, against loopback coordinators: one
// that is down, one that serves it, and the console under a log reader that
// reads every line or none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/project.h"
#include "platform/clock.h"
#include "support/coordinator.h"
#include "support/lineclient.h"
#include "support/loopback.h"
#include "support/text.h"
#include "support/waitfor.h"

namespace {

using namespace e2e;

// A loopback listener that accepts every connection and closes it at once,
// counting them: a coordinator that ends every call with an error.
class ClosingListener {
 public:
  ClosingListener() {
    fd_ = ListenLoopback(&port_, 64);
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
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class VolunteerTest : public ProjectFixture {};

// The waits themselves are timed against the fake clock by the connection
// thread's tests; here the program shows that it waits and says for how long.
TEST_F(VolunteerTest, ACoordinatorThatFailsEveryCallIsCalledOnceAndTheWaitIsAnnounced) {
  ClosingListener down;
  std::string patient = root_ + "/Patient";
  PrepareVolunteer(patient, "Patient", down.Port(), 4);
  // A script's volunteer gives up after as many failed calls as it allows.
  std::string script = root_ + "/Script";
  PrepareVolunteer(script, "Script", down.Port(), 4, "FailedCallLimit=1\r\n");
  pid_t quitter = Start({"-W", script, "--exit-when-done"}, script + "/stdout.log", config_);
  pids_.push_back(quitter);
  EXPECT_EQ(WaitExit(quitter, 15000), 1) << ReadFile(script + "/stdout.log");
  ASSERT_EQ(down.Accepted(), 1);  // the quitter's one call

  pid_t waiting = Start({"-W", patient}, patient + "/stdout.log", config_);
  pids_.push_back(waiting);
  const std::string failed =
      "Client: the call to 127.0.0.1 port " + std::to_string(down.Port()) + " failed (";
  ASSERT_TRUE(WaitForText(patient + "/stdout.log", "; next try in ", 15000))
      << ReadFile(patient + "/stdout.log");
  const auto announced = std::chrono::steady_clock::now();
  std::string log = ReadFile(patient + "/stdout.log");
  EXPECT_EQ(down.Accepted() - 1, 1) << log;
  EXPECT_EQ(Count(log, failed), 1) << log;
  EXPECT_EQ(Count(log, "; next try in "), 1) << log;
  // The first wait: 30 seconds, less up to a quarter at random.
  size_t at = log.find("; next try in ");
  int seconds = atoi(log.c_str() + at + 14);
  EXPECT_GE(seconds, 23) << log;
  EXPECT_LE(seconds, 30) << log;
  EXPECT_EQ(Stop(waiting, SIGTERM, 10000), 0);
  pids_.clear();
  // No second call within the wait, when the program ended inside it.
  if (std::chrono::steady_clock::now() - announced < std::chrono::seconds(seconds)) {
    EXPECT_EQ(down.Accepted() - 1, 1);
  }
}

TEST_F(VolunteerTest, TheConsolePrintsEveryLineOnceAndInOrder) {
  // A coordinator that answers every line: "ID=0" with a user number, "END"
  // by closing, anything else with "OK"; its answers are kept in order.
  std::mutex lock;
  std::vector<std::string> answers;
  ScriptedCoordinator coordinator([&](const std::string& line) -> ScriptReply {
    if (line == "END") return {"", true};
    std::string answer = line == "ID=0" ? "ID=7" : "OK";
    std::lock_guard<std::mutex> hold(lock);
    answers.push_back(answer);
    return {answer + "\n"};
  });
  std::string folder = root_ + "/Echo";
  PrepareVolunteer(folder, "Echo", coordinator.Port(), 1, "Verbose=1\r\nAutoInstall=1\r\n");
  // Results waiting to be delivered, each answered "OK": the echo repeats the
  // same line far more often than the log store holds lines.
  std::string outbox;
  for (int i = 0; i < 150; ++i) outbox += "R" + std::to_string(1000 + i) + ": a result line\r\n";
  WriteFile(folder + "/LOG.TXT", outbox);
  // Units computed meanwhile, whose records print from the worker thread.
  std::string queue;
  for (int i = 0; i < 20; ++i) {
    queue += "WORK=" + std::to_string(100 + i) + ",U" + std::to_string(i) + ",9,";
    std::vector<int> values = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int k = 0; k < 8; ++k) std::swap(values[k], values[(k * 5 + i * 3 + 1) % 8]);
    for (int k = 0; k < 8; ++k) queue += std::to_string(values[k]) + (k < 7 ? "," : "\r\n");
  }
  WriteFile(folder + "/FLIPWORK.INI", queue);
  pid_t pid = Start({"-W", folder, "--exit-when-done"}, folder + "/stdout.log", config_);
  pids_.push_back(pid);
  ASSERT_EQ(WaitExit(pid, 60000), 0) << ReadFile(folder + "/stdout.log");

  std::vector<std::string> out = Lines(ReadFile(folder + "/stdout.log"));
  std::vector<std::string> echoed;
  for (const std::string& line : out) {
    if (line.rfind("C:", 0) == 0) echoed.push_back(line.substr(2));
  }
  std::vector<std::string> answered;
  {
    std::lock_guard<std::mutex> hold(lock);
    answered = answers;
  }
  EXPECT_GE(answered.size(), 160u);
  EXPECT_EQ(echoed, answered);

  // Every record of the results log, in its order, once each in the output.
  std::vector<std::string> records;
  for (const std::string& line : Lines(ReadFile(folder + "/SOLUTION.TXT"))) {
    if (!line.empty() && line[0] != '[') records.push_back(line);
  }
  EXPECT_GE(records.size(), 20u);
  // Each record once; the worker's (the units' lines) in the same order in
  // both. A record of the connection thread ("Client: ...") made while the
  // worker records may take either place against the worker's in the two.
  size_t at = 0;
  for (const std::string& record : records) {
    EXPECT_EQ(std::count(out.begin(), out.end(), record), 1) << record;
    if (record.rfind("Client", 0) == 0) continue;
    while (at < out.size() && out[at] != record) ++at;
    ASSERT_LT(at, out.size()) << "missing or out of order: " << record;
    ++at;
  }
}

TEST_F(VolunteerTest, AnOutputThatNobodyReadsHoldsUpNoConversation) {
  int port = FreeLoopbackPort();
  PrepareCoordinator(coordinator_, port);
  MakeDatabase(coordinator_, RandomUnits(2, 8, 2, 3, "U"));
  // Forty registrations from three addresses at once.
  WriteFile(coordinator_ + "/REVSTACK.INI",
            ReadFile(coordinator_ + "/REVSTACK.INI") + "Verbose=1\r\nMaxRegistrationsPerHour=0\r\n");
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  fcntl(out[0], F_SETPIPE_SZ, 4096);  // the smallest pipe: full after a few dozen lines
  pid_t pid = StartWithOutput({"-W", coordinator_}, out[1], config_);
  pids_.push_back(pid);
  close(out[1]);
  // A sanitizer build on a loaded machine may take seconds to listen.
  const bool listening = WaitFor(
      [port] {
        LineClient probe;
        return probe.Connect(port);
      },
      30000, 10);
  ASSERT_TRUE(listening);

  // Conversations side by side, each of many lines the coordinator logs
  // (with Verbose), so that the output takes far more than the pipe and the
  // console's buffer hold while every reply still comes in time.
  constexpr int kPeers = 40;
  constexpr int kLinesEach = 40;
  const std::string user = "USER=" + std::string(200, 'x');
  std::vector<std::unique_ptr<LineClient>> peers;
  for (int n = 0; n < kPeers; ++n) {
    peers.push_back(std::make_unique<LineClient>());
    // From several addresses: one may hold sixteen slots at once.
    ASSERT_TRUE(peers.back()->ConnectFrom(port, ("127.0.0." + std::to_string(2 + n / 16)).c_str()));
    peers.back()->Send("ID=0");
  }
  for (int n = 0; n < kPeers; ++n) {
    SCOPED_TRACE(n);
    std::string id = peers[n]->Read();
    ASSERT_EQ(id.rfind("ID=", 0), 0u) << id;
    peers[n]->Send(id);
  }
  for (int n = 0; n < kPeers; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(peers[n]->Read(), "OK");
    std::string batch;
    for (int i = 0; i < kLinesEach; ++i) batch += user + "\n";
    peers[n]->SendRaw(batch);
  }
  for (int n = 0; n < kPeers; ++n) {
    SCOPED_TRACE(n);
    for (int i = 0; i < kLinesEach; ++i) ASSERT_EQ(peers[n]->Read(), "OK") << i;
    peers[n]->Send("END");
  }
  for (int n = 0; n < kPeers; ++n) EXPECT_EQ(peers[n]->Read(), "<closed>") << n;
  peers.clear();

  // Once read again, the output says how many lines it lost, then goes on.
  std::string text;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buf[65536];
    while (reading.load()) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  });
  {
    LineClient peer;
    ASSERT_TRUE(peer.Connect(port));
    peer.Send("ID=0");
    peer.Read();
    peer.Send("END");
    peer.Read();
  }
  SleepMs(1000);
  EXPECT_EQ(Stop(pid, SIGTERM, 10000), 0);
  reading.store(false);
  reader.join();
  close(out[0]);
  size_t notice = text.find(" lines were dropped: nothing read the output\n");
  ASSERT_NE(notice, std::string::npos) << text.substr(0, 2000);
  size_t start = text.rfind('\n', notice);
  int dropped = atoi(text.c_str() + (start == std::string::npos ? 0 : start + 1));
  EXPECT_GT(dropped, 0);
  EXPECT_NE(text.find("S:END", notice), std::string::npos);
}

}  // namespace
