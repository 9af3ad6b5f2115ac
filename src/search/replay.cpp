/*
 * Replays flips on a private copy of a stack, held in a fixed array. The path replay looks up each
 * value in the stack as the earlier flips left it, so a path can only be converted from its first
 * flip onwards.
 */
#include "search/replay.h"

#include <algorithm>

FlipReplay::FlipReplay(const int32_t* values, int size) : values_{}, size_(std::clamp(size, 0, kMaxValues)) {
  std::copy(values, values + size_, values_);
}

FlipReplay::FlipReplay(const uint8_t* values, int size) : values_{}, size_(std::clamp(size, 0, kMaxValues)) {
  std::copy(values, values + size_, values_);
}

int FlipReplay::Find(int32_t value) const {
  int at = 0;
  while (at < size_ && values_[at] != value) ++at;
  return at;
}

bool FlipReplay::Flip(int64_t length) {
  if (length < 1 || length > size_) return false;
  std::reverse(values_, values_ + length);
  return true;
}

bool FlipReplay::Sorted() const {
  for (int i = 0; i < size_; ++i) {
    if (values_[i] != i + 1) return false;
  }
  return true;
}

std::vector<int> FlipLengths(const int32_t* values, int size, const int32_t* path, int length, bool* sorts) {
  FlipReplay replay(values, size);
  std::vector<int> flips;
  *sorts = false;
  for (int i = 0; i < length; ++i) {
    // A flip of the top value alone, or of one the stack does not hold, is
    // not a flip of the path.
    int at = replay.Find(path[i]);
    // A value on top gives 0 and fails the first test; an absent one gives the stack size, and
    // Flip refuses that plus one. On 3 1 2, path 2, 1 finds 2 at position 2, flips 3 to get 2 1 3,
    // then flips 2 to get 1 2 3.
    if (at < 1 || !replay.Flip(at + 1)) return {};
    flips.push_back(at + 1);
  }
  if (!replay.Sorted()) return {};
  *sorts = true;
  return flips;
}
