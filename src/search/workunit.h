// The WORK line, the unit it describes, and running it.
#pragma once

#include <atomic>
#include <cstdint>

// Parses a WORK line and runs its search; 0 when run (to the end or until
// stopped), else a small positive code that the worker prints as a fatal error.
int RunWorkUnit(const char* line);

// Bit 0: stop the running search at once. Bit 1: a progress report is due.
extern std::atomic<uint32_t> SearchControl;
