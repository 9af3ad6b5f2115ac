// Processor placement and priority of the computing threads.
//
// The settings behind the placement live in the variables below; the start-up
// fills them from REVSTACK.INI (Priority brought into 1 to 10), the Set
// Priority command updates Priority, and CountProcessors replaces CpuNumber
// and ProcessorCount on the first run. Any thread may read them.
//
// The Windows "priority class" of the whole process has no counterpart here:
// each placed thread gets the combined level on its own, so the window keeps
// its normal priority whatever the level.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

// The processor, counted from 1, to which computing threads are bound; a value
// outside 1 to 32 binds nothing.
extern std::atomic<int32_t> CpuNumber;
// The number of processors of the system; only shown to the user.
extern std::atomic<int32_t> ProcessorCount;
// The user's priority choice, 1 (least) to 10 (most).
extern std::atomic<int32_t> Priority;

// Applies the CpuNumber and Priority settings to the thread with kernel id tid;
// CpuNumber only while the unit's search runs on one thread (SearchThreads,
// search/parallel.h): with more, no thread is bound, so that the system
// spreads them.
// All results of the system calls are ignored: a processor the machine lacks
// leaves the affinity as it was, and a level the user may not have (a negative
// nice value, leaving SCHED_IDLE without privilege) becomes the nearest one
// allowed.
void PlaceThread(pid_t tid);
// Only the Priority setting: the parallel search's threads.
void PlaceThreadPriority(pid_t tid);
// Sets CpuNumber (unless keep_cpu_number: one the user chose stays) and
// ProcessorCount and logs "Running processor %d out of %d processors\n".
void CountProcessors(bool keep_cpu_number = false);

// What a level means for a thread: SCHED_IDLE for level 1, otherwise
// SCHED_OTHER with the nice value given. Levels outside 1 to 10 are clamped.
struct PriorityLevel {
  int policy;
  int nice;
};
PriorityLevel PriorityFor(int32_t level);

// Back to the start state: CpuNumber 0, ProcessorCount 0, Priority 1.
void ResetPlacement();
