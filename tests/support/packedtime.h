// UTC dates for tests of the packed time and of the clock.
#pragma once

#include <cstdint>

// The packed time of a UTC date and time.
uint32_t Packed(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
// Seconds since the epoch of a UTC date and time.
int64_t EpochOf(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
