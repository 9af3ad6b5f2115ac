#include "compute/placement.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "search/parallel.h"
#include "view/logview.h"

std::atomic<int32_t> CpuNumber{0};
std::atomic<int32_t> ProcessorCount{0};
std::atomic<int32_t> Priority{1};

namespace {

constexpr int kMaxCpus = 32;

// Levels 2 to 10 follow the old two-level scheme (idle class with lowest to
// highest thread priority, then normal class with lowest to above normal) as
// falling nice values; 9 is the normal priority of most programs.
constexpr int kNiceByLevel[11] = {19, 19, 19, 16, 13, 10, 7, 5, 2, 0, -2};

int CountLowBits(const cpu_set_t& set) {
  int n = 0;
  for (int cpu = 0; cpu < kMaxCpus; ++cpu) {
    if (CPU_ISSET(cpu, &set)) ++n;
  }
  return n;
}

}  // namespace

PriorityLevel PriorityFor(int32_t level) {
  if (level < 1) level = 1;
  if (level > 10) level = 10;
  return PriorityLevel{level == 1 ? SCHED_IDLE : SCHED_OTHER, kNiceByLevel[level]};
}

void PlaceThread(pid_t tid) {
  int32_t cpu = CpuNumber.load();
  if (cpu >= 1 && cpu <= kMaxCpus && SearchThreads() == 1) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu - 1, &set);
    sched_setaffinity(tid, sizeof set, &set);
  }
  PlaceThreadPriority(tid);
}

void PlaceThreadPriority(pid_t tid) {
  PriorityLevel want = PriorityFor(Priority.load());
  // Raising a nice value is always allowed; lowering it may need a privilege
  // the user lacks, and the first value allowed on the way up is the nearest.
  // The nice value goes first because leaving SCHED_IDLE is judged by it.
  for (int nice = want.nice; nice <= 19; ++nice) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) break;
  }
  sched_param param{};
  param.sched_priority = 0;
  sched_setscheduler(tid, want.policy, &param);
}

void CountProcessors(bool keep_cpu_number) {
  int32_t usable = 1;
  int32_t total = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && configured > 0) {
    usable = CountLowBits(set);
    total = static_cast<int32_t>(configured < kMaxCpus ? configured : kMaxCpus);
  }
  if (!keep_cpu_number) CpuNumber.store(usable);
  ProcessorCount.store(total);
  char line[80];
  snprintf(line, sizeof line, "Running processor %d out of %d processors\n", CpuNumber.load(), total);
  LogPrint(line);
}

void ResetPlacement() {
  CpuNumber.store(0);
  ProcessorCount.store(0);
  Priority.store(1);
}
