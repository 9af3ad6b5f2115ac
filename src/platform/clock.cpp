#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {
std::atomic<FakeClock*> g_fake{nullptr};
}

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
