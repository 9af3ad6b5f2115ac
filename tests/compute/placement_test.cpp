// Runs under ThreadSanitizer.
#include "compute/placement.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/threads.h"
#include "view/logview.h"
#include "view/quitting.h"

namespace {

void Nothing(void*) {}

// A thread held at its gate, alive for reading its placement back.
struct HeldThread {
  ThreadGate* gate = nullptr;
  pid_t tid = 0;
  HeldThread() { EXPECT_EQ(CreateGatedThread(65536, Nothing, nullptr, &gate, &tid), 0); }
  ~HeldThread() {
    if (gate != nullptr) OpenThreadGate(gate, false);
  }
  int Policy() const { return sched_getscheduler(tid); }
  int Nice() const { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }
  cpu_set_t Mask() const {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    sched_getaffinity(tid, sizeof mask, &mask);
    return mask;
  }
};

cpu_set_t OwnMask() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  sched_getaffinity(0, sizeof mask, &mask);
  return mask;
}

int LastUsableCpu() {
  cpu_set_t own = OwnMask();
  int last = -1;
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (CPU_ISSET(cpu, &own)) last = cpu;
  }
  return last;
}

// The lowest nice value the calling thread may give a thread now at current.
int NearestAllowed(int want, int current, bool privileged) {
  if (privileged) return want;
  rlimit limit{};
  getrlimit(RLIMIT_NICE, &limit);
  int floor =
      limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
  return std::max(want, std::min(current, floor));
}

bool HasNicePrivilege() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0;
}

// Drops CAP_SYS_NICE from the calling thread only (capabilities are per thread).
bool DropNicePrivilege() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  if (syscall(SYS_capset, &header, data) != 0) return false;
  return !HasNicePrivilege();
}

class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Quitting = 0;
    ResetPlacement();
    ResetLogView();
  }
  void TearDown() override {
    ResetPlacement();
    ResetLogView();
  }
};

TEST_F(PlacementTest, EachLevelGivesItsPolicyAndNiceValueInOrder) {
  struct Case {
    int32_t level;
    int policy;
    int nice;
  };
  const Case cases[] = {
      {-5, SCHED_IDLE, 19}, {1, SCHED_IDLE, 19},  {2, SCHED_OTHER, 19},  {3, SCHED_OTHER, 16},
      {4, SCHED_OTHER, 13}, {5, SCHED_OTHER, 10}, {6, SCHED_OTHER, 7},   {7, SCHED_OTHER, 5},
      {8, SCHED_OTHER, 2},  {9, SCHED_OTHER, 0},  {10, SCHED_OTHER, -2}, {99, SCHED_OTHER, -2},
  };
  bool privileged = HasNicePrivilege();
  int previous_nice = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Priority " << c.level);
    Priority = c.level;
    HeldThread thread;
    PlaceThread(thread.tid);
    EXPECT_EQ(thread.Policy(), c.policy);
    int nice = thread.Nice();
    EXPECT_EQ(nice, NearestAllowed(c.nice, 0, privileged));
    // A higher level is never less favourable than the one below it.
    if (c.policy == SCHED_OTHER) {
      EXPECT_LE(nice, previous_nice);
      previous_nice = nice;
    }
  }
}

TEST_F(PlacementTest, CpuNumberBindsToOneProcessorOrLeavesTheAffinityAlone) {
  int last = LastUsableCpu();
  ASSERT_GE(last, 0);
  cpu_set_t own = OwnMask();
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  struct Case {
    int32_t cpu_number;
    int bound;  // processor index expected alone in the mask, -1 for unchanged
  };
  const Case cases[] = {
      {0, -1},
      {-3, -1},
      {33, -1},
      {last + 1, last},
      // A processor the machine lacks: the call fails and nothing changes.
      {configured < 32 ? static_cast<int32_t>(configured) + 1 : 0, -1},
  };
  if (CPU_ISSET(0, &own)) {
    Priority = 9;
    CpuNumber = 1;
    HeldThread thread;
    PlaceThread(thread.tid);
    cpu_set_t mask = thread.Mask();
    EXPECT_EQ(CPU_COUNT(&mask), 1);
    EXPECT_TRUE(CPU_ISSET(0, &mask));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CpuNumber " << c.cpu_number);
    Priority = 9;
    CpuNumber = c.cpu_number;
    HeldThread thread;
    PlaceThread(thread.tid);
    cpu_set_t mask = thread.Mask();
    if (c.bound >= 0) {
      EXPECT_EQ(CPU_COUNT(&mask), 1);
      EXPECT_TRUE(CPU_ISSET(c.bound, &mask));
    } else {
      EXPECT_TRUE(CPU_EQUAL(&mask, &own));
    }
  }
}

TEST_F(PlacementTest, WithoutPrivilegeALevelBecomesTheNearestAllowed) {
  // Run as a user without CAP_SYS_NICE: the placing thread drops it.
  std::thread placer([] {
    // New threads start at the nice value of the one that creates them.
    int start_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_TRUE(DropNicePrivilege());
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);

    Priority = 10;  // nice -2 is beyond a user's reach: the nearest is where it stands
    HeldThread high;
    PlaceThread(high.tid);
    EXPECT_EQ(high.Policy(), SCHED_OTHER);
    EXPECT_EQ(high.Nice(), NearestAllowed(-2, start_nice, false));

    // Once a thread is at nice 19 it cannot come back down to 0.
    Priority = 2;
    HeldThread low;
    PlaceThread(low.tid);
    EXPECT_EQ(low.Nice(), 19);
    Priority = 9;
    PlaceThread(low.tid);
    EXPECT_EQ(low.Nice(), NearestAllowed(0, 19, false));
    EXPECT_EQ(low.Policy(), SCHED_OTHER);

    // Leaving SCHED_IDLE is judged by the nice value, 19 here.
    Priority = 1;
    HeldThread idle;
    PlaceThread(idle.tid);
    ASSERT_EQ(idle.Policy(), SCHED_IDLE);
    Priority = 5;
    PlaceThread(idle.tid);
    bool may_leave = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 1;
    EXPECT_EQ(idle.Policy(), may_leave ? SCHED_OTHER : SCHED_IDLE);
  });
  placer.join();
}

TEST_F(PlacementTest, CountProcessorsCountsTheUsableAndTheConfiguredProcessors) {
  cpu_set_t own = OwnMask();
  int usable = 0;
  for (int cpu = 0; cpu < 32; ++cpu) usable += CPU_ISSET(cpu, &own) ? 1 : 0;
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  int total = static_cast<int>(std::min<long>(configured, 32));

  CountProcessors();
  EXPECT_EQ(CpuNumber.load(), usable);
  EXPECT_EQ(ProcessorCount.load(), total);
  char line[kLogSlotSize];
  LogCopyLine(1, line, sizeof line);
  EXPECT_EQ(std::string(line), "Running processor " + std::to_string(usable) + " out of " +
                                   std::to_string(total) + " processors");

  // A process bound to one processor uses that one alone: the first run binds
  // the computing threads to the last usable processor, the first here.
  int last = LastUsableCpu();
  ASSERT_GE(last, 0);
  std::thread bound([last] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    CountProcessors();
  });
  bound.join();
  EXPECT_EQ(CpuNumber.load(), 1);
  EXPECT_EQ(ProcessorCount.load(), total);
  LogCopyLine(1, line, sizeof line);
  EXPECT_EQ(std::string(line), "Running processor 1 out of " + std::to_string(total) + " processors");
}

}  // namespace
