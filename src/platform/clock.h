// Clocks of the program: the 32-bit millisecond tick, the wall-clock time,
// the UTC calendar time and the packed time of the record files. Every unit reads time through these
// functions so that tests can move the clock instead of waiting.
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

// The UTC time packed into 32 bits: day in bits 0-4, month 5-8, hour 9-13,
// minute 14-19, second 20-25, year - 2000 (modulo 64) 26-31.
uint32_t GetPackedTime();

// The fields of a packed time.
inline unsigned PackedDay(uint32_t t) { return t & 31u; }
inline unsigned PackedMonth(uint32_t t) { return (t >> 5) & 15u; }
inline unsigned PackedHour(uint32_t t) { return (t >> 9) & 31u; }
inline unsigned PackedMinute(uint32_t t) { return (t >> 14) & 63u; }
inline unsigned PackedSecond(uint32_t t) { return (t >> 20) & 63u; }
inline unsigned PackedYear(uint32_t t) { return 2000u + (t >> 26); }

// Days from the date of packed time `from` to that of `to` on the calendar;
// false when either date is not a valid calendar date.
bool PackedDayDistance(uint32_t from, uint32_t to, int64_t* days);

// The computing time of a thread: the calling thread's CPU clock, and that
// clock's reading in microseconds (0 when it cannot be read).
clockid_t ThreadCpuClock();
uint64_t CpuClockMicros(clockid_t clock);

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
bool FakeClockInstalled();
