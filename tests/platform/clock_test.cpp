// The packed time of the record files: its fields and the calendar-day
// distance the coordinator ages its claims by.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/packedtime.h"

namespace {

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFakeClock(&clock_); }
  void TearDown() override { InstallFakeClock(nullptr); }
  FakeClock clock_;
};

TEST_F(ClockTest, PackedTimeLayout) {
  clock_.wall.store(EpochOf(2004, 3, 6, 9, 5, 7));
  EXPECT_EQ(GetPackedTime(), 6u | 3u << 5 | 9u << 9 | 5u << 14 | 7u << 20 | 4u << 26);
  clock_.wall.store(EpochOf(2070, 12, 31, 23, 59, 58));  // the year wraps modulo 64
  EXPECT_EQ(GetPackedTime(), 31u | 12u << 5 | 23u << 9 | 59u << 14 | 58u << 20 | 6u << 26);
}

TEST_F(ClockTest, FieldsReadBackWhatWasPacked) {
  struct Case {
    int year, month, day, hour, minute, second;
  } cases[] = {
      {2000, 1, 1, 0, 0, 0}, {2004, 2, 29, 23, 59, 59}, {2026, 12, 31, 12, 30, 45}, {2063, 7, 15, 1, 2, 3}};
  for (const Case& c : cases) {
    clock_.wall.store(EpochOf(c.year, c.month, c.day, c.hour, c.minute, c.second));
    const uint32_t t = GetPackedTime();
    SCOPED_TRACE(c.year);
    EXPECT_EQ(t, Packed(c.year, c.month, c.day, c.hour, c.minute, c.second));
    EXPECT_EQ(PackedYear(t), static_cast<unsigned>(c.year));
    EXPECT_EQ(PackedMonth(t), static_cast<unsigned>(c.month));
    EXPECT_EQ(PackedDay(t), static_cast<unsigned>(c.day));
    EXPECT_EQ(PackedHour(t), static_cast<unsigned>(c.hour));
    EXPECT_EQ(PackedMinute(t), static_cast<unsigned>(c.minute));
    EXPECT_EQ(PackedSecond(t), static_cast<unsigned>(c.second));
  }
}

TEST(PackedDayDistanceTest, CountsCalendarDaysAcrossBoundaries) {
  struct Case {
    uint32_t from, to;
    int64_t days;
  } cases[] = {
      {Packed(2026, 3, 5, 23, 59), Packed(2026, 3, 6, 0, 1), 1},  // the hour does not count
      {Packed(2026, 3, 6, 0, 0), Packed(2026, 3, 6, 23, 59), 0},
      {Packed(2026, 1, 31), Packed(2026, 2, 1), 1},  // month end
      {Packed(2026, 2, 28), Packed(2026, 3, 1), 1},  // no 29 February in 2026
      {Packed(2024, 2, 28), Packed(2024, 3, 1), 2},  // leap year
      {Packed(2024, 2, 29), Packed(2024, 3, 1), 1},
      {Packed(2000, 2, 28), Packed(2000, 3, 1), 2},   // 2000 is a leap year
      {Packed(2025, 12, 31), Packed(2026, 1, 1), 1},  // year end
      {Packed(2025, 12, 30), Packed(2026, 1, 2), 3},
      {Packed(2024, 1, 1), Packed(2025, 1, 1), 366},
      {Packed(2025, 1, 1), Packed(2026, 1, 1), 365},
      {Packed(2026, 3, 6), Packed(2026, 3, 2), -4},  // backwards
      {Packed(2026, 1, 2), Packed(2025, 12, 31), -2},
  };
  for (const Case& c : cases) {
    int64_t days = 99;
    SCOPED_TRACE(c.days);
    ASSERT_TRUE(PackedDayDistance(c.from, c.to, &days));
    EXPECT_EQ(days, c.days);
  }
}

TEST(PackedDayDistanceTest, ADateThatIsNoneHasNoDistance) {
  const uint32_t good = Packed(2026, 3, 6);
  const uint32_t bad[] = {0,
                          Packed(2026, 0, 6),
                          Packed(2026, 13, 6),
                          Packed(2026, 4, 31),
                          Packed(2026, 2, 30),
                          Packed(2026, 3, 0)};
  for (uint32_t t : bad) {
    int64_t days = 99;
    EXPECT_FALSE(PackedDayDistance(t, good, &days)) << t;
    EXPECT_FALSE(PackedDayDistance(good, t, &days)) << t;
    EXPECT_EQ(days, 99);
  }
}

}  // namespace
