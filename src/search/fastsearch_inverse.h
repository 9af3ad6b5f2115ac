// The stack of the tight walk (fastsearch_tight.h) where no byte shuffle is
// at hand (SSE2, the portable path): held by its inverse, the position of
// each value. A flip of length k then maps every position p below k to
// k - 1 - p, the same arithmetic for every byte, and the two candidates of a
// tight node are simply the positions of the top's neighbours. Only the
// child's new top, the value at the parent's lower edge, needs a search.
#pragma once

#include <cstdint>
#include <cstring>

#include "search/fastsearch_tight.h"

namespace {

// Byte v is the position of value v (1 to 64, the floor included); byte 0
// and the bytes of values beyond the floor hold kNoPosition, which no flip
// moves and no position equals, so that the neighbours of any value in the
// stack can be looked up without a test.
constexpr int kInverseBytes = 80;
struct alignas(16) InverseState {
  uint8_t at[kInverseBytes];
};
constexpr uint8_t kNoPosition = 0x7F;

// Ops provides Flip(const uint8_t* from, uint8_t* to, uint32_t k), the
// inverse after the flip of length k (all kInverseBytes bytes), and
// ValueAt(const uint8_t* at, uint32_t p), the value at position p.
template <class Ops>
struct InverseStack {
  using State = InverseState;

  // Position of value v (0 to 65), or kNoPosition for a value outside the
  // stack.
  static inline uint32_t PositionOf(const State& z, uint32_t v) { return z.at[v]; }

  // The children of the node with inverse z, top t and previous top prev:
  // the flips whose value below the lower edge is t - 1 or t + 1, whose
  // value at the edge is not already a neighbour of that one, and that do
  // not bring back prev.
  static inline uint64_t TightFlips(const State& z, uint32_t t, uint32_t prev) {
    uint64_t take = 0;
    for (uint32_t d : {t - 1, t + 1}) {
      uint32_t q = PositionOf(z, d);
      if (q < 2 || q == kNoPosition) continue;
      uint32_t edge = q - 1;
      if (PositionOf(z, d + 1) == edge || PositionOf(z, d - 1) == edge) continue;
      if (PositionOf(z, prev) == edge) continue;
      take |= uint64_t{1} << q;
    }
    return take;
  }

  // The tight node whose stack is in Positions(), with its children.
  static Pending<State> Root(int g, int h, uint32_t prev) {
    Pending<State> p;
    const uint8_t* s = Positions();
    for (uint8_t& b : p.z.at) b = kNoPosition;
    for (int i = 0; i <= Stack.n; ++i) p.z.at[s[i]] = static_cast<uint8_t>(i);
    p.g = g;
    p.h = h;
    p.t = s[0];
    p.take = TightFlips(p.z, p.t, prev);
    return p;
  }

  // The child of n made by the flip of length q; its children are found at
  // once.
  static inline Pending<State> Child(const Pending<State>& n, uint32_t q) {
    Pending<State> p;
    Ops::Flip(n.z.at, p.z.at, q);
    p.g = n.g + 1;
    p.h = n.h - 1;
    p.t = Ops::ValueAt(n.z.at, q - 1);
    p.take = TightFlips(p.z, p.t, 0);  // the undo is blocked (fastsearch_tight.h)
    return p;
  }
};

// The inverse's operations in plain C++, eight bytes to a word. Every byte
// is below 0x80, so (k - 1) + 0x80 - x has its high bit set exactly when
// x < k, without a borrow between bytes, and k - 1 - x in its low bits.
struct ScalarInverse {
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kHigh = 0x8080808080808080ull;
  static inline void Flip(const uint8_t* from, uint8_t* to, uint32_t k) {
    uint64_t last = (k - 1) * kOnes + kHigh;
    for (int i = 0; i < kInverseBytes; i += 8) {
      uint64_t x;
      memcpy(&x, from + i, 8);
      uint64_t d = last - x;
      uint64_t moved = ((d & kHigh) >> 7) * 0xFF;
      uint64_t y = (d & ~kHigh & moved) | (x & ~moved);
      memcpy(to + i, &y, 8);
    }
  }
  static inline uint32_t ValueAt(const uint8_t* at, uint32_t p) {
    uint64_t want = p * kOnes;
    int i = 0;
    for (;; i += 8) {
      uint64_t x;
      memcpy(&x, at + i, 8);
      x ^= want;
      if (((x - kOnes) & ~x & kHigh) != 0) break;  // a zero byte: p is in this word
    }
    while (at[i] != p) ++i;
    return static_cast<uint32_t>(i);
  }
};

}  // namespace
