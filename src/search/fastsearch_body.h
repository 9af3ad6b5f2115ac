// The fast search's node, written once over a set of vector operations (Ops)
// and compiled for each instruction set in its own source file. Every
// instance sits in that file's anonymous namespace.
//
// The stack lives in FastStack: bytes[kFront + i] is the value at position i,
// bytes[kFront + n] the floor n + 1, and everything above it 0xFF, so that a
// search for a value never matches past the floor. The bytes in front of the
// stack absorb the overhang of the vector flips.
#pragma once

#include <cstdint>

#include "search/checkpoint.h"
#include "search/nodeentry.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

namespace fastsearch {

constexpr int kFront = 64;
constexpr int kBytes = 128;  // positions 0 to 127 are readable

struct FastStack {
  alignas(64) uint8_t bytes[kFront + kBytes];
  int n;
};
extern FastStack Stack;

inline uint8_t* Positions() { return Stack.bytes + kFront; }

inline bool Adjacent(uint32_t a, uint32_t b) { return a - b == 1u || b - a == 1u; }

// The change of the breakpoint count by the flip whose lower edge holds c
// over d, under the top t.
inline int BoundChange(uint32_t t, uint32_t c, uint32_t d) {
  return static_cast<int>(!Adjacent(t, d)) - static_cast<int>(!Adjacent(c, d));
}

inline int HighestBit(uint64_t x) { return 63 - __builtin_clzll(x); }

// Keeps the bits of positions 2 to upto (at most 127) of the 128-bit set.
inline void KeepRange(int upto, uint64_t* lo, uint64_t* hi) {
  *lo &= ~uint64_t{3};
  if (upto < 64) {
    if (upto < 63) *lo &= (uint64_t{2} << upto) - 1;
    *hi = 0;
  } else if (upto < 64 + 63) {
    *hi &= (uint64_t{2} << (upto - 64)) - 1;
  }
}

template <class Ops>
struct Node {
  // One node at depth g with bound h, lowest unsorted position m and the
  // previous top prev. Returns true when stopped: every level returns at once
  // and nothing is undone.
  static bool Search(int g, int h, int m, uint32_t prev) {
    NodeEntry entry = EnterNode(g, h);
    if (entry != NodeEntry::kCounted) return entry == NodeEntry::kStopped;
    int sum = g + h + 1;
    if (sum > FlipLimit) return false;
    uint8_t* s = Positions();
    uint32_t t = s[0];
    if (sum == FlipLimit) {
      // Tight: only a flip that puts the top onto a neighbour of its value
      // (or onto the floor when the top is n) lowers the bound. Those lie
      // just above the values t - 1 and t + 1, found without a walk; their
      // walk order is from the highest lower edge down.
      if constexpr (requires { Ops::TightChildren(g, h, m, prev); }) {
        if (Stack.n < 64) return Ops::TightChildren(g, h, m, prev);
      }
      uint64_t lo, hi;
      Ops::Find(s, t - 1, t + 1, m + 1, &lo, &hi);
      KeepRange(m + 1, &lo, &hi);
      while (hi != 0) {
        int q = 64 + HighestBit(hi);
        hi &= ~(uint64_t{1} << (q - 64));
        if (TightChild(g, h, m, prev, t, q)) return true;
      }
      while (lo != 0) {
        int q = HighestBit(lo);
        lo &= ~(uint64_t{1} << q);
        if (TightChild(g, h, m, prev, t, q)) return true;
      }
      return false;
    }
    return Open(g, h, m, prev, sum, m);
  }

  // The candidates of an open node, lower edges from `from` down to 1.
  static inline bool Open(int g, int h, int m, uint32_t prev, int sum, int from) {
    uint8_t* s = Positions();
    uint32_t t = s[0];
    for (int j = from; j >= 1; --j) {
      uint32_t c = s[j];
      int dh = BoundChange(t, c, s[j + 1]);
      if (sum + dh >= FlipLimit || c == prev) continue;
      if (CheckpointWanted.load(std::memory_order_relaxed) != 0) [[unlikely]]
        TakeCheckpoint(g, c);
      if (Child(g, h + dh, m, j, t, c)) return true;
    }
    return false;
  }

  // A node above the child of a resumed search's point, open and already
  // counted: its candidates before the path's flip are done. Below the
  // path's last node the flip is resumed; at that node the candidates go on
  // from it, the child entered as by the uninterrupted search.
  static bool Resume(int g, int h, int m, uint32_t prev) {
    const SearchPoint& point = *ResumeTarget();
    int sum = g + h + 1;
    uint8_t* s = Positions();
    uint32_t t = s[0];
    // ResumePointFits made sure the flip is a candidate here.
    int j = m;
    while (s[j] != static_cast<uint32_t>(point.flips[g])) --j;
    if (g + 1 == point.depth) return Open(g, h, m, prev, sum, j);
    uint32_t c = s[j];
    if (Child<true>(g, h + BoundChange(t, c, s[j + 1]), m, j, t, c)) return true;
    return Open(g, h, m, prev, sum, j - 1);
  }

  // The lowest unsorted position after a flip with lower edge j.
  static inline int LowestUnsorted(int m, int j) {
    uint8_t* s = Positions();
    int cm = m;
    if (j == m) {
      while (cm >= 0 && s[cm] == cm + 1) --cm;
    }
    return cm;
  }

  // The flip whose value below its lower edge sits at q, in a tight node.
  static inline bool TightChild(int g, int h, int m, uint32_t prev, uint32_t t, int q) {
    uint8_t* s = Positions();
    uint32_t c = s[q - 1];
    if (Adjacent(c, s[q]) || c == prev) return false;
    return Child(g, h - 1, m, q - 1, t, c);
  }

  // Takes the flip with lower edge j, searches (or, on the path of a
  // resumed search, resumes) the child, undoes the flip.
  template <bool kResume = false>
  static inline bool Child(int g, int h, int m, int j, uint32_t t, uint32_t c) {
    uint8_t* s = Positions();
    FlipPath[g] = static_cast<int32_t>(c);
    Ops::Flip(s, j + 1);
    int cm = LowestUnsorted(m, j);
    if (kResume ? Resume(g + 1, h, cm, t) : Search(g + 1, h, cm, t)) return true;
    Ops::Flip(s, j + 1);
    return false;
  }
};

}  // namespace fastsearch
