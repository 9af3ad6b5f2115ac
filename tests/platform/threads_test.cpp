// Runs under ThreadSanitizer.
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace {

// Written by the new thread and read by the test thread while both run, hence the atomics. The
// start values show which fields the body has not filled in.
struct Probe {
  std::atomic<int> ran{0};
  std::atomic<pid_t> tid{0};
  std::atomic<size_t> stack{0};
  std::atomic<int> first_cpu_count{0};
  std::atomic<int> first_cpu{-1};
};

void Body(void* arg) {
  auto* probe = static_cast<Probe*>(arg);
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    probe->first_cpu_count = CPU_COUNT(&mask);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) {
        probe->first_cpu = cpu;
        break;
      }
    }
  }
  pthread_attr_t attr;
  // pthread_getattr_np reports the stack the running thread really has, not the size that was
  // asked for. The attributes it fills in must be destroyed afterwards.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    probe->stack = size;
    pthread_attr_destroy(&attr);
  }
  probe->tid = CurrentThreadId();
  // Stored last: a test that sees ran at 1 can rely on the other fields being final.
  probe->ran = 1;
}

// Linux keeps one entry under /proc/self/task for each live thread of the process, so a missing
// entry means the thread has ended.
bool ThreadExists(pid_t tid) {
  struct stat st;
  return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

// Polls for about ten seconds at most. The predicate is asked once more after the loop, so a
// change during the last sleep still counts.
bool WaitFor(bool (*pred)(Probe*), Probe* probe) {
  for (int i = 0; i < 10000 && !pred(probe); ++i) SleepMs(1);
  return pred(probe);
}

TEST(GatedThread, RunsItsBodyOnlyOnceTheGateOpens) {
  Probe probe;
  ThreadGate* gate = nullptr;
  pid_t tid = 0;
  ASSERT_EQ(CreateGatedThread(65536, Body, &probe, &gate, &tid), 0);
  EXPECT_GT(tid, 0);
  EXPECT_TRUE(ThreadExists(tid));
  // Gives a body that wrongly ignores the gate 50 ms to show itself.
  SleepMs(50);
  EXPECT_EQ(probe.ran.load(), 0);
  OpenThreadGate(gate, true);
  ASSERT_TRUE(WaitFor([](Probe* p) { return p->ran.load() == 1; }, &probe));
  EXPECT_EQ(probe.tid.load(), tid);
  // 64 KiB, not the default of several megabytes (sanitizer builds take more).
  EXPECT_GE(probe.stack.load(), 65536u);
  EXPECT_LT(probe.stack.load(), 2u * 1024u * 1024u);
}

TEST(GatedThread, AClosedGateEndsTheThreadWithoutItsBody) {
  Probe probe;
  ThreadGate* gate = nullptr;
  pid_t tid = 0;
  ASSERT_EQ(CreateGatedThread(0, Body, &probe, &gate, &tid), 0);
  OpenThreadGate(gate, false);
  // The thread ends in its own time after the gate call, so its disappearance is polled for.
  for (int i = 0; i < 10000 && ThreadExists(tid); ++i) SleepMs(1);
  EXPECT_FALSE(ThreadExists(tid));
  EXPECT_EQ(probe.ran.load(), 0);
}

TEST(GatedThread, PlacementMadeAtTheGateHoldsFromTheBodysFirstStep) {
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    // Keeps the highest CPU this process may use, since a restricted run may not own CPU 0. With
    // CPUs 0 to 3 allowed, last is 3, while an unplaced body would report four CPUs starting at 0.
    if (CPU_ISSET(cpu, &own)) last = cpu;
  }
  ASSERT_GE(last, 0);
  Probe probe;
  ThreadGate* gate = nullptr;
  pid_t tid = 0;
  ASSERT_EQ(CreateGatedThread(65536, Body, &probe, &gate, &tid), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  ASSERT_EQ(sched_setaffinity(tid, sizeof one, &one), 0);
  OpenThreadGate(gate, true);
  ASSERT_TRUE(WaitFor([](Probe* p) { return p->ran.load() == 1; }, &probe));
  EXPECT_EQ(probe.first_cpu_count.load(), 1);
  EXPECT_EQ(probe.first_cpu.load(), last);
}

TEST(GatedThread, AnInjectedFailureCreatesNothingAndIsUsedOnce) {
  // The 1 lets one creation through: the first succeeds, the second returns EAGAIN, and the third
  // succeeds because the fault is used up.
  InjectThreadCreateFault(1, EAGAIN);
  Probe first;
  Probe second;
  ThreadGate* gate = nullptr;
  pid_t tid = 0;
  ASSERT_EQ(CreateGatedThread(0, Body, &first, &gate, &tid), 0);
  OpenThreadGate(gate, true);
  EXPECT_EQ(CreateGatedThread(0, Body, &second, &gate, &tid), EAGAIN);
  ASSERT_EQ(CreateGatedThread(0, Body, &second, &gate, &tid), 0);
  OpenThreadGate(gate, true);
  EXPECT_TRUE(WaitFor([](Probe* p) { return p->ran.load() == 1; }, &first));
  EXPECT_TRUE(WaitFor([](Probe* p) { return p->ran.load() == 1; }, &second));
}

// What a new thread found itself running at.
struct Level {
  // Neither start value can be a real reading: policies are not negative, and nice runs from -20
  // to 19.
  std::atomic<int> policy{-1};
  std::atomic<int> nice{-100};
};

void ReadLevel(void* arg) {
  auto* level = static_cast<Level*>(arg);
  errno = 0;
  level->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
  // Stored after nice, because the waiting side polls policy and then reads nice.
  level->policy = sched_getscheduler(0);
}

TEST(ThreadsTest, AThreadAskedForByAnIdleThreadStartsAtTheNormalLevel) {
  // As a user without privilege, who could not raise the thread again.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, since a failed expectation here would be recorded
  // only in its own copy of the test state. Codes 2 to 6 name the step that failed.
  if (child == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const int normal_nice = getpriority(PRIO_PROCESS, 0);
    // Started while the child is still at its normal level. A Linux thread inherits policy and
    // nice from its creator, so one created directly by the idle thread would begin at SCHED_IDLE
    // and nice 19.
    if (!StartThreadSpawner()) _exit(3);
    Level level;
    int rc = -1;
    std::thread idle([&] {
      // As the connection thread or the ticker at Priority 1.
      sched_param none{};
      if (sched_setscheduler(0, SCHED_IDLE, &none) != 0) return;
      if (setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), 19) != 0) return;
      ThreadGate* gate = nullptr;
      pid_t tid = 0;
      rc = CreateGatedThread(0, ReadLevel, &level, &gate, &tid);
      if (rc == 0) OpenThreadGate(gate, true);
    });
    idle.join();
    // The join makes the plain rc readable here. It is still -1 if the thread could not lower
    // itself.
    if (rc != 0) _exit(4);
    for (int i = 0; i < 2000 && level.policy.load() == -1; ++i) SleepMs(1);
    if (level.policy.load() != SCHED_OTHER) _exit(5);
    if (level.nice.load() != normal_nice) _exit(6);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
