/*
 * Gives tests their dates as bit fields in one word or as epoch seconds.
 */
#include "support/packedtime.h"

#include <ctime>

uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  // Day starts at bit 0, month at 5, hour at 9, minute at 14, second at 20, year at 26; 2026 is
  // stored as 26.
  return static_cast<uint32_t>(day) | static_cast<uint32_t>(month) << 5 | static_cast<uint32_t>(hour) << 9 |
         static_cast<uint32_t>(minute) << 14 | static_cast<uint32_t>(second) << 20 |
         static_cast<uint32_t>((year - 2000) % 64) << 26;
}

int64_t EpochOf(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}
