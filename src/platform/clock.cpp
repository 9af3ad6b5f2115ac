#include "platform/clock.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

std::atomic<FakeClock*> g_fake{nullptr};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool PackedDays(uint32_t t, int64_t* days) {
  const unsigned day = PackedDay(t);
  const unsigned month = PackedMonth(t);
  static const unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1]) return false;
  *days = DaysFromCivil(PackedYear(t), month, day);
  return true;
}

}  // namespace

uint32_t TickCount() {
  if (FakeClock* f = g_fake.load(std::memory_order_acquire)) return f->tick.load();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

time_t WallTime() {
  if (FakeClock* f = g_fake.load(std::memory_order_acquire)) return static_cast<time_t>(f->wall.load());
  return time(nullptr);
}

void UtcNow(struct tm* out) {
  time_t t = WallTime();
  gmtime_r(&t, out);
}

uint32_t GetPackedTime() {
  struct tm now {};
  UtcNow(&now);
  uint32_t year = static_cast<uint32_t>(((now.tm_year + 1900 - 2000) % 64 + 64) % 64);
  return static_cast<uint32_t>(now.tm_mday) | static_cast<uint32_t>(now.tm_mon + 1) << 5 |
         static_cast<uint32_t>(now.tm_hour) << 9 | static_cast<uint32_t>(now.tm_min) << 14 |
         static_cast<uint32_t>(now.tm_sec) << 20 | year << 26;
}

bool PackedDayDistance(uint32_t from, uint32_t to, int64_t* days) {
  int64_t a, b;
  if (!PackedDays(from, &a) || !PackedDays(to, &b)) return false;
  *days = b - a;
  return true;
}

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void FormatCtime(time_t t, char* out) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm lt;
  localtime_r(&t, &lt);
  snprintf(out, 25, "%s %s %02d %02d:%02d:%02d %04d", kDays[lt.tm_wday % 7], kMonths[lt.tm_mon % 12],
           lt.tm_mday % 100, lt.tm_hour % 100, lt.tm_min % 100, lt.tm_sec % 100, (lt.tm_year + 1900) % 10000);
}

void InstallFakeClock(FakeClock* clock) { g_fake.store(clock, std::memory_order_release); }

bool FakeClockInstalled() { return g_fake.load(std::memory_order_acquire) != nullptr; }

clockid_t ThreadCpuClock() {
  clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_THREAD_CPUTIME_ID;
  return clock;
}

uint64_t CpuClockMicros(clockid_t clock) {
  struct timespec ts;
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
