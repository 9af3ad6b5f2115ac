// Processor placement and priority of the computing threads.
#pragma once

#include <sys/types.h>

// Applies the CpuNumber and Priority settings to the thread with kernel id tid.
// All results of the system calls are ignored.
void PlaceThread(pid_t tid);
// Sets CpuNumber and ProcessorCount and logs
// "Running processor %d out of %d processors\n".
void CountProcessors();
