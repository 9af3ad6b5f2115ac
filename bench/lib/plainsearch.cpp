#include "plainsearch.h"

#include <algorithm>
#include <cstdlib>

#include "search/checkpoint.h"
#include "search/nodeentry.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

// Each thread's own stack: t_stack[n] is the floor, n + 1.
thread_local int t_stack[kMaxValues + 1];

bool Adjacent(int a, int b) { return std::abs(a - b) == 1; }

bool PlainNode(Searcher& s, int g, int h, int m, int prev);
bool ResumePlainNode(Searcher& s, int g, int h, int m, int prev);

// The flip with lower edge j: searches (or, on a resumed search's path,
// resumes) the child, then undoes the flip.
template <bool kResume>
bool Child(Searcher& s, int g, int h, int m, int j) {
  int t = t_stack[0];
  s.FlipPath[g] = t_stack[j];
  std::reverse(t_stack, t_stack + j + 1);
  int cm = m;
  while (cm >= 0 && t_stack[cm] == cm + 1) --cm;
  bool stopped;
  if constexpr (kResume) {
    stopped = ResumePlainNode(s, g + 1, h, cm, t);
  } else {
    stopped = PlainNode(s, g + 1, h, cm, t);
  }
  if (stopped) return true;
  std::reverse(t_stack, t_stack + j + 1);
  return false;
}

bool Candidates(Searcher& s, int g, int h, int m, int prev, bool tight, int from) {
  for (int j = from; j >= 1; --j) {
    int t = t_stack[0], c = t_stack[j], d = t_stack[j + 1];
    int dh = static_cast<int>(!Adjacent(t, d)) - static_cast<int>(!Adjacent(c, d));
    bool take = tight ? dh == -1 : g + 1 + h + dh < s.FlipLimit;
    if (!take || c == prev) continue;
    if (!tight && s.checkpoint_wanted->load(std::memory_order_relaxed) != 0)
      TakeCheckpoint(s, g, static_cast<uint32_t>(c));
    if (Child<false>(s, g, h + dh, m, j)) return true;
  }
  return false;
}

// m is the lowest unsorted position. Returns true when stopped.
bool PlainNode(Searcher& s, int g, int h, int m, int prev) {
  NodeEntry entry = EnterNode(s, g, h);
  if (entry != NodeEntry::kCounted) return entry == NodeEntry::kStopped;
  if (g + h + 1 > s.FlipLimit) return false;
  return Candidates(s, g, h, m, prev, g + h + 1 == s.FlipLimit, m);
}

// A node above the child of a resumed search's point (search/checkpoint.h).
bool ResumePlainNode(Searcher& s, int g, int h, int m, int prev) {
  const SearchPoint& point = *s.resume;
  int j = m;
  while (t_stack[j] != point.flips[g]) --j;
  if (g + 1 == point.depth) return Candidates(s, g, h, m, prev, false, j);
  int t = t_stack[0], c = t_stack[j], d = t_stack[j + 1];
  int dh = static_cast<int>(!Adjacent(t, d)) - static_cast<int>(!Adjacent(c, d));
  if (Child<true>(s, g, h + dh, m, j)) return true;
  return Candidates(s, g, h, m, prev, false, j - 1);
}

}  // namespace

void StartPlainSearch(Searcher& s) {
  RunningSearch running(s);
  StartNode node;
  PrepareStart(s, &node);
  std::copy(node.stack, node.stack + node.n + 1, t_stack);
  if (s.resume != nullptr) {
    ResumePlainNode(s, 0, node.h, node.m, 0);
  } else {
    PlainNode(s, s.start_depth, node.h, node.m, static_cast<int>(node.prev));
  }
}
