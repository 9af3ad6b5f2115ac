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
