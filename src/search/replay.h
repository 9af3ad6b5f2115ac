// The replay of a solution's flips on a copy of its stack: the one check that
// a solution sorts its problem, made by the search's reports before a result
// leaves and by the coordinator before it believes one.
#pragma once

#include <cstdint>
#include <vector>

#include "search/workunit.h"

class FlipReplay {
 public:
  // values[0] is the top of the stack; at most kMaxValues are taken.
  FlipReplay(const int32_t* values, int size);
  FlipReplay(const uint8_t* values, int size);

  int Size() const { return size_; }
  // The position of value counted from the top (0 for the top), or Size()
  // when the stack does not hold it.
  int Find(int32_t value) const;
  // Reverses the top `length` values. A length outside 1 to Size() is no
  // flip of this stack: false, and the stack stays as it was.
  bool Flip(int64_t length);
  // The stack reads 1, 2, ..., Size() from the top.
  bool Sorted() const;

 private:
  int32_t values_[kMaxValues];
  int size_;
};

// The flip lengths of a path given as the values brought to the top (path[0]
// first), replayed on the stack values; empty, and *sorts false, when a value
// is not below the top or the flips do not sort the stack.
std::vector<int> FlipLengths(const int32_t* values, int size, const int32_t* path, int length, bool* sorts);
