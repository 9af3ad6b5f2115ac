// Clocks of the program: the 32-bit millisecond tick, the wall-clock time and
// the UTC calendar time. Every unit reads time through these functions so that
// tests can move the clock instead of waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

// Milliseconds since an arbitrary start, wrapping at 32 bits.
uint32_t TickCount();

// Seconds since the epoch, as time() gives them.
time_t WallTime();

// The current UTC calendar time (gmtime_r of the real or injected time).
void UtcNow(struct tm* out);

// Sleeps for the given number of milliseconds (not affected by the fake clock).
void SleepMs(uint32_t ms);

// The 24 characters of ctime for the local time t, with a two-digit day:
// "Sat Mar 06 09:05:07 2004". out must hold 25 bytes.
void FormatCtime(time_t t, char* out);

// Test seam: while a fake clock is installed, TickCount returns tick and
// WallTime/UtcNow use wall. Both can be changed at any time.
struct FakeClock {
  std::atomic<uint32_t> tick{0};
  std::atomic<int64_t> wall{0};
};
void InstallFakeClock(FakeClock* clock);  // nullptr restores the real clocks
