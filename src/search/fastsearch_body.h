// The fast search's node, written once over a set of vector operations (Ops)
// and compiled for each instruction set in its own source file. Every
// instance sits in that file's anonymous namespace.
//
// The stack lives in the searcher's FastStack (search/search.h).
#pragma once

#include <cstdint>

#include "search/checkpoint.h"
#include "search/nodeentry.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

namespace fastsearch {

inline bool Adjacent(uint32_t a, uint32_t b) { return a - b == 1u || b - a == 1u; }

// The change of the breakpoint count by the flip whose lower edge holds c
// over d, under the top t.
inline int BoundChange(uint32_t t, uint32_t c, uint32_t d) {
  return static_cast<int>(!Adjacent(t, d)) - static_cast<int>(!Adjacent(c, d));
}

// Below this many values a tight node's children are walked by the path's
// tight walk (Ops::TightChildren), which takes no points; from it on one at
// a time, by TightChild.
constexpr int kTightWalkValues = 64;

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
  static bool Search(Searcher& st, int g, int h, int m, uint32_t prev) {
    NodeEntry entry = EnterNode(st, g, h);
    if (entry != NodeEntry::kCounted) return entry == NodeEntry::kStopped;
    int sum = g + h + 1;
    if (sum > st.FlipLimit) return false;
    uint8_t* s = st.Positions();
    uint32_t t = s[0];
    if (sum == st.FlipLimit) {
      // Tight: only a flip that puts the top onto a neighbour of its value
      // (or onto the floor when the top is n) lowers the bound. Those lie
      // just above the values t - 1 and t + 1, found without a walk; their
      // walk order is from the highest lower edge down.
      if constexpr (requires { Ops::TightChildren(st, g, h, m, prev); }) {
        if (st.Stack.n < kTightWalkValues) {
          if (st.by_sum == nullptr) return Ops::TightChildren(st, g, h, m, prev);
          // Every node of the walk has this node's depth plus bound.
          const uint64_t before = st.NodeCount;
          const bool stopped = Ops::TightChildren(st, g, h, m, prev);
          st.by_sum[g + h] += st.NodeCount - before;
          return stopped;
        }
      }
      uint64_t lo, hi;
      Ops::Find(s, t - 1, t + 1, m + 1, &lo, &hi);
      KeepRange(m + 1, &lo, &hi);
      while (hi != 0) {
        int q = 64 + HighestBit(hi);
        hi &= ~(uint64_t{1} << (q - 64));
        if (TightChild(st, g, h, m, prev, t, q)) return true;
      }
      while (lo != 0) {
        int q = HighestBit(lo);
        lo &= ~(uint64_t{1} << q);
        if (TightChild(st, g, h, m, prev, t, q)) return true;
      }
      return false;
    }
    if (st.least_mobile_first) return OpenLeastMobileFirst(st, g, h, m, prev, sum);
    return Open(st, g, h, m, prev, sum, m);
  }

  // The same candidates as Open, in another order: first the children with
  // no flip that would lower their bound again, then those with one, then
  // those with two (each group from the highest lower edge down). Such a
  // child's subtree is the cheapest to search, so when the round has a
  // solution, the cheap places are looked at first; a round without one
  // visits the same nodes in any order. The optimal solve's order; no
  // checkpoint is taken in it. Out of line, so that its tables sit in the
  // frames of its own calls only.
  [[gnu::noinline]] static bool OpenLeastMobileFirst(Searcher& st, int g, int h, int m, uint32_t prev,
                                                     int sum) {
    uint8_t* s = st.Positions();
    const uint32_t t = s[0];
    const int n = st.Stack.n;
    // The candidates by their child's number of lowering flips: a set of
    // lower edges (a bit per edge, two words) for 0, 1 and 2.
    uint64_t groups[3][2] = {};
    bool grouped = false;
    if constexpr (requires { Ops::CandidateGroups(s, m, prev, 1, groups); }) {
      if (n < 64) {
        Ops::CandidateGroups(s, m, prev, st.FlipLimit - sum, groups);
        grouped = true;
      }
    }
    if (!grouped) GroupCandidates(s, n, m, prev, sum, st.FlipLimit, groups);
    for (int group = 0; group < 3; ++group) {
      for (int word = 1; word >= 0; --word) {
        uint64_t edges = groups[group][word];
        while (edges != 0) {
          const int bit = HighestBit(edges);
          edges &= ~(uint64_t{1} << bit);
          const int j = 64 * word + bit;
          const uint32_t c = s[j];
          const int dh = BoundChange(t, c, s[j + 1]);
          // A solution found under an earlier candidate lowers the limit.
          if (sum + dh >= st.FlipLimit) continue;
          const bool tight = sum + dh + 1 == st.FlipLimit;
          // A tight child without a lowering flip (and not sorted) is entered
          // and counted, and ends there: no flip or walk is needed for that.
          if (group == 0 && tight && h + dh > 0) {
            st.FlipPath[g] = static_cast<int32_t>(c);
            if (EnterNode(st, g + 1, h + dh) == NodeEntry::kStopped) return true;
            continue;
          }
          if constexpr (requires { Ops::TightFromOpen(st, g, h, uint64_t{2}, t); }) {
            if (tight && n < kTightWalkValues) {
              // With the group's next candidates as long as they are tight
              // too (all with the same change of the bound), in one walk.
              uint64_t batch = uint64_t{1} << bit;
              while (edges != 0) {
                const int next = HighestBit(edges);
                const int step = BoundChange(t, s[next], s[next + 1]);
                if (sum + step + 1 < st.FlipLimit) break;
                edges &= ~(uint64_t{1} << next);
                if (sum + step + 1 == st.FlipLimit) batch |= uint64_t{1} << next;
              }
              if (Ops::TightFromOpen(st, g + 1, h + dh, batch, t)) return true;
              continue;
            }
          }
          if (Child(st, g, h + dh, m, j, t, c)) return true;
        }
      }
    }
    return false;
  }

  // The candidates of the open node with stack s (n values, lowest unsorted
  // position m, previous top prev, depth plus bound plus one sum) into
  // groups by their child's number of lowering flips, one value at a time.
  static void GroupCandidates(const uint8_t* s, int n, int m, uint32_t prev, int sum, int limit,
                              uint64_t groups[3][2]) {
    const uint32_t t = s[0];
    // Where each value stands, the floor n + 1 included.
    uint8_t at[kMaxValues + 2];
    for (int p = 0; p <= n; ++p) at[s[p]] = static_cast<uint8_t>(p);
    for (int j = m; j >= 1; --j) {
      const uint32_t c = s[j];
      if (sum + BoundChange(t, c, s[j + 1]) >= limit || c == prev) continue;
      // The child's value at position k: the flip reverses positions 0 to j.
      auto child = [&](int k) { return k <= j ? s[j - k] : s[k]; };
      int lowering = 0;
      for (const uint32_t v : {c - 1, c + 1}) {
        if (v < 1 || v > static_cast<uint32_t>(n + 1)) continue;
        const int p = at[v];
        const int k = p <= j ? j - p : p;
        // A lowering flip of the child ends just above v, is two values long
        // at least, and is not the flip back to this node.
        if (k >= 2 && k - 1 != j && !Adjacent(child(k - 1), v)) ++lowering;
      }
      groups[lowering][j >> 6] |= uint64_t{1} << (j & 63);
    }
  }

  // The candidates of an open node, lower edges from `from` down to 1.
  static inline bool Open(Searcher& st, int g, int h, int m, uint32_t prev, int sum, int from) {
    uint8_t* s = st.Positions();
    uint32_t t = s[0];
    for (int j = from; j >= 1; --j) {
      uint32_t c = s[j];
      int dh = BoundChange(t, c, s[j + 1]);
      if (sum + dh >= st.FlipLimit || c == prev) continue;
      if (st.checkpoint_wanted->load(std::memory_order_relaxed) != 0) [[unlikely]]
        TakeCheckpoint(st, g, c);
      if (Child(st, g, h + dh, m, j, t, c)) return true;
    }
    return false;
  }

  // A node above the child of a resumed search's point, open and already
  // counted: its candidates before the path's flip are done. Below the
  // path's last node the flip is resumed; at that node the candidates go on
  // from it, the child entered as by the uninterrupted search.
  static bool Resume(Searcher& st, int g, int h, int m, uint32_t prev) {
    const SearchPoint& point = *st.resume;
    int sum = g + h + 1;
    uint8_t* s = st.Positions();
    uint32_t t = s[0];
    // ResumePointFits made sure the flip is a candidate here.
    int j = m;
    while (s[j] != static_cast<uint32_t>(point.flips[g])) --j;
    if (g + 1 == point.depth) return Open(st, g, h, m, prev, sum, j);
    uint32_t c = s[j];
    if (Child<true>(st, g, h + BoundChange(t, c, s[j + 1]), m, j, t, c)) return true;
    return Open(st, g, h, m, prev, sum, j - 1);
  }

  // The lowest unsorted position after a flip with lower edge j.
  static inline int LowestUnsorted(Searcher& st, int m, int j) {
    uint8_t* s = st.Positions();
    int cm = m;
    if (j == m) {
      while (cm >= 0 && s[cm] == cm + 1) --cm;
    }
    return cm;
  }

  // The flip whose value below its lower edge sits at q, in a tight node.
  static inline bool TightChild(Searcher& st, int g, int h, int m, uint32_t prev, uint32_t t, int q) {
    uint8_t* s = st.Positions();
    uint32_t c = s[q - 1];
    if (Adjacent(c, s[q]) || c == prev) return false;
    if (st.FlipLimit == st.tight_point_limit && st.checkpoint_wanted->load(std::memory_order_relaxed) != 0)
        [[unlikely]]
      TakeCheckpoint(st, g, c);
    return Child(st, g, h - 1, m, q - 1, t, c);
  }

  // Takes the flip with lower edge j, searches (or, on the path of a
  // resumed search, resumes) the child, undoes the flip.
  template <bool kResume = false>
  static inline bool Child(Searcher& st, int g, int h, int m, int j, uint32_t t, uint32_t c) {
    uint8_t* s = st.Positions();
    st.FlipPath[g] = static_cast<int32_t>(c);
    Ops::Flip(s, j + 1);
    int cm = LowestUnsorted(st, m, j);
    if (kResume ? Resume(st, g + 1, h, cm, t) : Search(st, g + 1, h, cm, t)) return true;
    Ops::Flip(s, j + 1);
    return false;
  }
};

}  // namespace fastsearch
