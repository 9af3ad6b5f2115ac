#include "search/replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Flip lengths replayed on a stack: sorted only after exactly the right
// flips; a length outside the stack is refused and changes nothing.
TEST(FlipReplay, SortsOnlyWithTheRightFlips) {
  struct {
    std::vector<int32_t> stack;
    std::vector<int64_t> flips;
    bool all_taken;
    bool sorted;
  } cases[] = {
      {{1, 2, 3}, {}, true, true},
      {{2, 1, 3}, {2}, true, true},
      {{3, 1, 2}, {3, 2}, true, true},
      {{3, 1, 2}, {2, 3}, true, false},
      {{2, 1, 3}, {1, 2, 1}, true, true},  // a flip of one is allowed and does nothing
      {{2, 1, 3}, {4}, false, false},      // longer than the stack
      {{2, 1, 3}, {0}, false, false},
      {{2, 1, 3}, {-2}, false, false},
      {{2, 1, 3}, {int64_t{1} << 32 | 2}, false, false},  // no wrapping to 2
      {{}, {}, true, true},
  };
  for (const auto& c : cases) {
    FlipReplay replay(c.stack.data(), static_cast<int>(c.stack.size()));
    bool taken = true;
    for (int64_t length : c.flips) taken = replay.Flip(length) && taken;
    EXPECT_EQ(taken, c.all_taken) << c.stack.size();
    EXPECT_EQ(replay.Sorted(), c.sorted) << c.stack.size();
  }
}

TEST(FlipReplay, FindsValuesAndTakesByteStacks) {
  const uint8_t bytes[] = {3, 1, 2};
  FlipReplay replay(bytes, 3);
  EXPECT_EQ(replay.Size(), 3);
  EXPECT_EQ(replay.Find(3), 0);
  EXPECT_EQ(replay.Find(2), 2);
  EXPECT_EQ(replay.Find(7), 3);  // absent: size()
  EXPECT_TRUE(replay.Flip(3));   // 2 1 3
  EXPECT_EQ(replay.Find(2), 0);
  EXPECT_TRUE(replay.Flip(2));
  EXPECT_TRUE(replay.Sorted());
}

TEST(FlipReplay, TakesNoMoreThanTheLargestStack) {
  std::vector<int32_t> values(kMaxValues + 5);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i + 1);
  FlipReplay replay(values.data(), static_cast<int>(values.size()));
  EXPECT_EQ(replay.Size(), kMaxValues);
  EXPECT_TRUE(replay.Sorted());
  EXPECT_FALSE(replay.Flip(kMaxValues + 1));
  FlipReplay none(values.data(), -3);
  EXPECT_EQ(none.Size(), 0);
}

}  // namespace
