// Runs under ThreadSanitizer.
#include "files/queue.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/linefile.h"
#include "files/support/workfolder.h"
#include "support/waitfor.h"
#include "view/quitting.h"

namespace {

std::atomic<int> g_starts{0};
std::atomic<int> g_checks{0};
// Whether OutboxAdd held OutboxBusy when it checked for a call.
std::atomic<int> g_checks_outside_guard{0};

void CountStart() { ++g_starts; }
void CountCheck() {
  ++g_checks;
  if (OutboxBusy.load() == 0) ++g_checks_outside_guard;
}

class QueueTest : public WorkFolderTest {
 protected:
  void SetUp() override {
    WorkFolderTest::SetUp();
    ResetQueue();
    g_starts = 0;
    g_checks = 0;
    g_checks_outside_guard = 0;
    SetQueueCalls(CountStart, CountCheck);
  }
  void TearDown() override {
    SetQueueCalls(nullptr, nullptr);
    ResetQueue();
    WorkFolderTest::TearDown();
  }
};

std::vector<std::string> QueueLines() {
  std::vector<std::string> out;
  for (int i = 0; i < QueueCount(); ++i) out.push_back(QueueLine(i).value_or("<missing>"));
  return out;
}

TEST_F(QueueTest, AddAndRemoveKeepArrivalOrder) {
  QueueAdd("WORK=1 a");
  QueueAdd("WORK=2 b");
  QueueAdd("work=1 A");  // a duplicate ignoring case
  QueueAdd("WORK=3 c");
  EXPECT_EQ(QueueLines(), (std::vector<std::string>{"WORK=1 a", "WORK=2 b", "WORK=3 c"}));
  // StartComputation is called for every add, the duplicate too.
  EXPECT_EQ(g_starts.load(), 4);
  EXPECT_EQ(ReadFile("FLIPWORK.INI"), "WORK=1 a\r\nWORK=2 b\r\nWORK=3 c\r\n");
  EXPECT_EQ(FileMode("FLIPWORK.INI") & 0600, 0600);

  EXPECT_FALSE(QueueLine(-1).has_value());
  EXPECT_FALSE(QueueLine(3).has_value());
  QueueRemove(-1);
  QueueRemove(3);
  QueueRemove(1);
  EXPECT_EQ(QueueLines(), (std::vector<std::string>{"WORK=1 a", "WORK=3 c"}));
  EXPECT_TRUE(QueueRemoveLine("WORK=3 C"));
  EXPECT_FALSE(QueueRemoveLine("WORK=9"));
  EXPECT_EQ(ReadFile("FLIPWORK.INI"), "WORK=1 a\r\n");
}

TEST_F(QueueTest, RemovingFromAnEmptyQueueWritesNothing) {
  EXPECT_EQ(QueueCount(), 0);
  QueueRemove(0);
  OutboxRemovePassword();
  OutboxRemoveResult();
  EXPECT_FALSE(FileExists("FLIPWORK.INI"));
  EXPECT_FALSE(FileExists("LOG.TXT"));
  EXPECT_FALSE(OutboxPassword().has_value());
  EXPECT_FALSE(OutboxResult().has_value());
}

TEST_F(QueueTest, QueueIsLoadedFromDisk) {
  WriteFile("FLIPWORK.INI", "WORK=7 x\r\n\r\nWORK=8 y\n");
  EXPECT_EQ(QueueLines(), (std::vector<std::string>{"WORK=7 x", "WORK=8 y"}));
}

TEST_F(QueueTest, OutboxKeepsPasswordAndResultLinesApart) {
  OutboxAdd("R1 result\n");
  OutboxAdd("PASSWORD=old secret");
  OutboxAdd("R2 result");
  OutboxAdd("r1 RESULT\n");  // the same result again
  EXPECT_EQ(g_checks.load(), 4);
  EXPECT_EQ(g_checks_outside_guard.load(), 0);
  EXPECT_EQ(ReadFile("LOG.TXT"), "R1 result\r\nPASSWORD=old secret\r\nR2 result\r\n");
  EXPECT_EQ(FileMode("LOG.TXT"), 0600);

  EXPECT_EQ(OutboxPassword().value_or("<none>"), "old secret");
  EXPECT_EQ(OutboxResult().value_or("<none>"), "R1 result");
  OutboxRemoveResult();
  EXPECT_EQ(OutboxResult().value_or("<none>"), "R2 result");
  EXPECT_EQ(OutboxPassword().value_or("<none>"), "old secret");
  OutboxRemovePassword();
  EXPECT_FALSE(OutboxPassword().has_value());
  EXPECT_EQ(ReadFile("LOG.TXT"), "R2 result\r\n");
}

TEST_F(QueueTest, OnlyTheExactPrefixMarksAPasswordLine) {
  OutboxAdd("password=lower is a result");
  OutboxAdd("PASSWORD=");
  OutboxAdd("PASSWORD=second");
  EXPECT_EQ(OutboxResult().value_or("<none>"), "password=lower is a result");
  EXPECT_EQ(OutboxPassword().value_or("<none>"), "");
  OutboxRemovePassword();
  EXPECT_EQ(OutboxPassword().value_or("<none>"), "second");
  OutboxRemoveResult();
  EXPECT_FALSE(OutboxResult().has_value());
}

// A full queue on disk and a thread adding one more unit, shown to wait for
// room before the test lets it go.
class WaitingAdder {
 public:
  WaitingAdder() {
    std::string disk;
    for (int i = 0; i < kLineFileCapacity; ++i) disk += "WORK=" + std::to_string(i) + "\r\n";
    WriteFile("FLIPWORK.INI", disk);
    EXPECT_EQ(QueueCount(), kLineFileCapacity);
    thread_ = std::thread([this] {
      QueueAdd("WORK=new");
      returned_ = true;
    });
    EXPECT_TRUE(WaitFor([] { return QueueAddsWaiting() == 1; }));
    EXPECT_FALSE(returned_.load());
    EXPECT_EQ(g_starts.load(), 0);
  }
  // Waits for the adder to return, after the test has let it go.
  void Join() {
    thread_.join();
    EXPECT_EQ(QueueAddsWaiting(), 0);
  }

 private:
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

TEST_F(QueueTest, WaitForRoomEndsWhenQuitting) {
  WaitingAdder adder;
  Quitting.store(1);
  adder.Join();
  EXPECT_EQ(QueueCount(), kLineFileCapacity);
  EXPECT_FALSE(QueueRemoveLine("WORK=new"));
  EXPECT_EQ(g_starts.load(), 0);
}

TEST_F(QueueTest, WaitForRoomEndsWhenTheWorkerRemovesAUnit) {
  WaitingAdder adder;
  QueueRemove(0);
  adder.Join();
  EXPECT_EQ(QueueCount(), kLineFileCapacity);
  EXPECT_EQ(QueueLine(kLineFileCapacity - 1).value_or(""), "WORK=new");
  EXPECT_EQ(g_starts.load(), 1);
}

TEST_F(QueueTest, ThreadsLoseAndDuplicateNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> removed_results{0};
  std::atomic<int> removed_passwords{0};
  std::vector<std::vector<std::string>> taken(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &removed_results, &removed_passwords, &taken] {
      for (int i = 0; i < kEach; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        QueueAdd(("WORK=" + id).c_str());
        OutboxAdd(("result " + id + "\n").c_str());
        OutboxAdd(("PASSWORD=" + id).c_str());
        if (i % 2 == 1) {
          // Take the front unit as the worker does.
          if (std::optional<std::string> front = QueueLine(0)) {
            if (QueueRemoveLine(front->c_str())) taken[t].push_back(*front);
          }
          if (OutboxResult().has_value()) {
            OutboxRemoveResult();
            ++removed_results;
          }
          if (OutboxPassword().has_value()) {
            OutboxRemovePassword();
            ++removed_passwords;
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();

  std::set<std::string> units;
  for (const std::vector<std::string>& list : taken) {
    for (const std::string& unit : list) EXPECT_TRUE(units.insert(unit).second) << unit;
  }
  for (const std::string& unit : QueueLines()) EXPECT_TRUE(units.insert(unit).second) << unit;
  EXPECT_EQ(units.size(), static_cast<size_t>(kThreads * kEach));

  int results = 0;
  int passwords = 0;
  LineFile* outbox = GetLineFile("LOG.TXT");
  std::set<std::string> lines;
  for (int32_t i = 0; i < outbox->count; ++i) {
    std::string line = outbox->lines[i];
    EXPECT_TRUE(lines.insert(line).second) << line;
    (line.rfind("PASSWORD=", 0) == 0 ? passwords : results)++;
  }
  EXPECT_EQ(results + removed_results.load(), kThreads * kEach);
  EXPECT_EQ(passwords + removed_passwords.load(), kThreads * kEach);

  // What is on disk is what is in memory.
  std::string disk;
  for (int32_t i = 0; i < outbox->count; ++i) disk += std::string(outbox->lines[i]) + "\r\n";
  EXPECT_EQ(ReadFile("LOG.TXT"), disk);
}

// Every line the child writes has this form; a torn file would show a line
// that does not.
bool WholeLine(const std::string& line, const char* prefix) {
  unsigned n = 0;
  char tail[8] = "";
  std::string format = std::string(prefix) + "%u end%7s";
  return sscanf(line.c_str(), format.c_str(), &n, tail) == 1 && line == prefix + std::to_string(n) + " end";
}

void CheckWhole(const char* name, const char* prefix) {
  std::string disk = ReadFile(name);
  if (disk.empty()) return;
  EXPECT_EQ(disk.substr(disk.size() - 2), "\r\n") << name;
  size_t start = 0;
  while (start < disk.size()) {
    size_t end = disk.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << name;
    std::string line = disk.substr(start, end - start);
    EXPECT_TRUE(WholeLine(line, prefix) || (std::string(prefix) == "result " && WholeLine(line, "PASSWORD=")))
        << name << ": " << line;
    start = end + 2;
  }
}

TEST_F(QueueTest, KilledChildLeavesEveryFileWhole) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(progress[0]);
      for (unsigned i = 0;; ++i) {
        QueueAdd(("WORK=" + std::to_string(i) + " end").c_str());
        OutboxAdd(("result " + std::to_string(i) + " end\n").c_str());
        OutboxAdd(("PASSWORD=" + std::to_string(i) + " end").c_str());
        if (i % 3 == 2) {
          QueueRemove(0);
          OutboxRemoveResult();
          OutboxRemovePassword();
        }
        char beat = 1;
        if (write(progress[1], &beat, 1) != 1) _exit(1);
      }
    }
    close(progress[1]);
    // Let the child get some way into its changes before it is killed; each
    // round waits a little longer, so the kill lands at different moments.
    char beat;
    for (int n = 0; n < 20 + 15 * round; ++n) ASSERT_EQ(read(progress[0], &beat, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    close(progress[0]);

    CheckWhole("FLIPWORK.INI", "WORK=");
    CheckWhole("LOG.TXT", "result ");
    ResetLineFiles();
    EXPECT_GT(QueueCount(), 0);
    EXPECT_TRUE(OutboxResult().has_value());
    // The next round starts from what this one left behind.
  }
}

}  // namespace
