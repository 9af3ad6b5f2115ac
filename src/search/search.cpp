#include "search/search.h"

#include <algorithm>

#include "search/checkpoint.h"
#include "search/nodeentry.h"
#include "search/reports.h"
#include "search/workunit.h"

int32_t FlipPath[kMaxPath];
int32_t FlipLimit;
uint64_t NodeCount;
uint8_t CellTable[101];
uint64_t NodeTriggerAt = UINT64_MAX;

namespace {
uint32_t g_trigger_bits;
}

void SetNodeTrigger(uint64_t count, uint32_t bits) {
  NodeTriggerAt = count != 0 ? count : UINT64_MAX;
  g_trigger_bits = bits;
}

void FireNodeTrigger() {
  if (g_trigger_bits & kTriggerCheckpoint) CheckpointWanted.store(1);
  SearchControl.fetch_or(g_trigger_bits & ~kTriggerCheckpoint);
}

namespace {

uint32_t g_floor;  // n + 1: the value below the bottom in adjacency tests

inline bool Adjacent(uint32_t a, uint32_t b) { return a - b == 1u || b - a == 1u; }

// The three link updates of a flip with lower edge (c, d) under top t; the
// same updates undo it.
inline void Flip(uint32_t t, uint32_t c, uint32_t d) {
  CellTable[t] ^= static_cast<uint8_t>(d);
  CellTable[c] ^= static_cast<uint8_t>(d);
  if (d != 0) CellTable[d] ^= static_cast<uint8_t>(t ^ c);
}

// The change of the breakpoint count by the flip with lower edge (c, d)
// under top; d is 0 at the bottom, where the floor lies below.
inline int BoundChange(uint32_t top, uint32_t c, uint32_t d) {
  uint32_t below = d != 0 ? d : g_floor;
  return static_cast<int>(!Adjacent(top, below)) - static_cast<int>(!Adjacent(c, below));
}

bool SearchNode(int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due, uint32_t prev);
bool ResumeNode(int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due, uint32_t prev);

// Takes the flip with lower edge (c, d) under top, searches (or, on the path
// of a resumed search, resumes) the child with bound h, and undoes the flip.
// The walk start (wc, wd, due) is the parent's.
template <bool kResume>
inline bool Child(int g, int h, uint32_t top, uint32_t c, uint32_t d, uint32_t wc, uint32_t wd,
                  uint32_t due) {
  FlipPath[g] = static_cast<int32_t>(c);
  Flip(top, c, d);
  uint32_t cc = wc, cd = wd, cdue = due;
  if (c == wc) {
    // The old top now sits at the lowest unsorted position; the sorted
    // part grows past every cell that holds its own value.
    cc = top;
    while (cc != 0 && cc == cdue) {
      uint32_t up = CellTable[cc] ^ cd;
      cd = cc;
      cc = up;
      --cdue;
    }
  }
  bool stopped =
      kResume ? ResumeNode(g + 1, h, c, cc, cd, cdue, top) : SearchNode(g + 1, h, c, cc, cd, cdue, top);
  if (stopped) return true;
  Flip(top, c, d);
  return false;
}

inline void MoveUp(uint32_t* c, uint32_t* d) {
  uint32_t up = CellTable[*c] ^ *d;
  *d = *c;
  *c = up;
}

// The candidates of a node from the pair (c, d) up to the top.
inline bool Candidates(int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due, uint32_t prev,
                       int sum, bool tight, uint32_t c, uint32_t d) {
  while (c != top) {
    int dh = BoundChange(top, c, d);
    bool take = tight ? dh == -1 : sum + dh < FlipLimit;
    if (take && c != prev) {
      if (!tight && CheckpointWanted.load(std::memory_order_relaxed) != 0) [[unlikely]]
        TakeCheckpoint(g, c);
      if (Child<false>(g, h + dh, top, c, d, wc, wd, due)) return true;
    }
    MoveUp(&c, &d);
  }
  return false;
}

// One node. The walk start is the pair (wc, wd) at the lowest unsorted
// position, whose due value is due. Returns true when the search was stopped:
// every level then returns at once, undoing nothing.
bool SearchNode(int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due, uint32_t prev) {
  NodeEntry entry = EnterNode(g, h);
  if (entry != NodeEntry::kCounted) return entry == NodeEntry::kStopped;
  int sum = g + h + 1;
  if (sum > FlipLimit) return false;
  bool tight = sum == FlipLimit;
  return Candidates(g, h, top, wc, wd, due, prev, sum, tight, wc, wd);
}

// A node above the child of a resumed search's point, open and already
// counted: its candidates before the path's flip are done. Below the path's
// last node the flip is resumed; at that node the candidates go on from it,
// the child entered as by the uninterrupted search.
bool ResumeNode(int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due, uint32_t prev) {
  const SearchPoint& point = *ResumeTarget();
  int sum = g + h + 1;
  uint32_t c = wc, d = wd;
  // ResumePointFits made sure the flip is a candidate here.
  while (c != static_cast<uint32_t>(point.flips[g])) MoveUp(&c, &d);
  if (g + 1 < point.depth) {
    int dh = BoundChange(top, c, d);
    if (Child<true>(g, h + dh, top, c, d, wc, wd, due)) return true;
    MoveUp(&c, &d);
  }
  return Candidates(g, h, top, wc, wd, due, prev, sum, false, c, d);
}

}  // namespace

int BreakpointCount(const int32_t* values, int count) {
  int h = 0;
  for (int i = 0; i < count; ++i) {
    int64_t below = i + 1 < count ? values[i + 1] : static_cast<int64_t>(count) + 1;
    int64_t diff = static_cast<int64_t>(values[i]) - below;
    if (diff != 1 && diff != -1) ++h;
  }
  return h;
}

void StartSearch() {
  int n = std::clamp(Unit.Size, 0, kMaxValues);
  const int32_t* p = Unit.Permutation;
  for (int i = 0; i < n; ++i) {
    uint32_t above = i > 0 ? static_cast<uint32_t>(p[i - 1]) : 0u;
    uint32_t below = i + 1 < n ? static_cast<uint32_t>(p[i + 1]) : 0u;
    CellTable[p[i]] = static_cast<uint8_t>(above ^ below);
  }
  g_floor = static_cast<uint32_t>(n) + 1u;
  int h0 = BreakpointCount(p, n);
  NodeCount = 0;
  FlipLimit = Unit.FlipCount;
  const SearchPoint* resume = ResumeTarget();
  if (resume != nullptr) {
    NodeCount = resume->NodeCount;
    FlipLimit = resume->FlipLimit;
  }
  uint32_t c = n > 0 ? static_cast<uint32_t>(p[n - 1]) : 0u, d = 0, due = static_cast<uint32_t>(n);
  while (c != 0 && c == due) {
    uint32_t up = CellTable[c] ^ d;
    d = c;
    c = up;
    --due;
  }
  uint32_t top = n > 0 ? static_cast<uint32_t>(p[0]) : 0u;
  if (resume != nullptr) {
    ResumeNode(0, h0, top, c, d, due, 0);
  } else {
    SearchNode(0, h0, top, c, d, due, 0);
  }
}

void ResetSearch() {
  std::fill(std::begin(FlipPath), std::end(FlipPath), 0);
  std::fill(std::begin(CellTable), std::end(CellTable), uint8_t{0});
  FlipLimit = 0;
  NodeCount = 0;
  g_floor = 0;
  SetNodeTrigger(0, 0);
  ResetCheckpoints();
}
