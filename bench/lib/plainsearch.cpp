#include "plainsearch.h"

#include <algorithm>
#include <cstdlib>

#include "search/checkpoint.h"
#include "search/nodeentry.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

int g_n;
int g_stack[kMaxValues + 1];  // g_stack[n] is the floor, n + 1

bool Adjacent(int a, int b) { return std::abs(a - b) == 1; }

bool PlainNode(int g, int h, int m, int prev);
bool ResumePlainNode(int g, int h, int m, int prev);

// The flip with lower edge j: searches (or, on a resumed search's path,
// resumes) the child, then undoes the flip.
template <bool kResume>
bool Child(int g, int h, int m, int j) {
  int t = g_stack[0];
  FlipPath[g] = g_stack[j];
  std::reverse(g_stack, g_stack + j + 1);
  int cm = m;
  while (cm >= 0 && g_stack[cm] == cm + 1) --cm;
  bool stopped;
  if constexpr (kResume) {
    stopped = ResumePlainNode(g + 1, h, cm, t);
  } else {
    stopped = PlainNode(g + 1, h, cm, t);
  }
  if (stopped) return true;
  std::reverse(g_stack, g_stack + j + 1);
  return false;
}

bool Candidates(int g, int h, int m, int prev, bool tight, int from) {
  for (int j = from; j >= 1; --j) {
    int t = g_stack[0], c = g_stack[j], d = g_stack[j + 1];
    int dh = static_cast<int>(!Adjacent(t, d)) - static_cast<int>(!Adjacent(c, d));
    bool take = tight ? dh == -1 : g + 1 + h + dh < FlipLimit;
    if (!take || c == prev) continue;
    if (!tight && CheckpointWanted.load(std::memory_order_relaxed) != 0)
      TakeCheckpoint(g, static_cast<uint32_t>(c));
    if (Child<false>(g, h + dh, m, j)) return true;
  }
  return false;
}

// m is the lowest unsorted position. Returns true when stopped.
bool PlainNode(int g, int h, int m, int prev) {
  NodeEntry entry = EnterNode(g, h);
  if (entry != NodeEntry::kCounted) return entry == NodeEntry::kStopped;
  if (g + h + 1 > FlipLimit) return false;
  return Candidates(g, h, m, prev, g + h + 1 == FlipLimit, m);
}

// A node above the child of a resumed search's point (search/checkpoint.h).
bool ResumePlainNode(int g, int h, int m, int prev) {
  const SearchPoint& point = *ResumeTarget();
  int j = m;
  while (g_stack[j] != point.flips[g]) --j;
  if (g + 1 == point.depth) return Candidates(g, h, m, prev, false, j);
  int t = g_stack[0], c = g_stack[j], d = g_stack[j + 1];
  int dh = static_cast<int>(!Adjacent(t, d)) - static_cast<int>(!Adjacent(c, d));
  if (Child<true>(g, h + dh, m, j)) return true;
  return Candidates(g, h, m, prev, false, j - 1);
}

}  // namespace

void StartPlainSearch() {
  g_n = std::clamp(Unit.Size, 0, kMaxValues);
  std::copy(Unit.Permutation, Unit.Permutation + g_n, g_stack);
  g_stack[g_n] = g_n + 1;
  NodeCount = 0;
  FlipLimit = Unit.FlipCount;
  int m = g_n - 1;
  while (m >= 0 && g_stack[m] == m + 1) --m;
  int h0 = BreakpointCount(Unit.Permutation, g_n);
  if (const SearchPoint* point = ResumeTarget()) {
    NodeCount = point->NodeCount;
    FlipLimit = point->FlipLimit;
    ResumePlainNode(0, h0, m, 0);
  } else {
    PlainNode(0, h0, m, 0);
  }
}
