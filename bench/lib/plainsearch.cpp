#include "plainsearch.h"

#include <algorithm>
#include <cstdlib>

#include "search/nodeentry.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

int g_n;
int g_stack[kMaxValues + 1];  // g_stack[n] is the floor, n + 1

bool Adjacent(int a, int b) { return std::abs(a - b) == 1; }

// m is the lowest unsorted position. Returns true when stopped.
bool PlainNode(int g, int h, int m, int prev) {
  NodeEntry entry = EnterNode(g, h);
  if (entry != NodeEntry::kCounted) return entry == NodeEntry::kStopped;
  if (g + h + 1 > FlipLimit) return false;
  bool tight = g + h + 1 == FlipLimit;
  for (int j = m; j >= 1; --j) {
    int t = g_stack[0], c = g_stack[j], d = g_stack[j + 1];
    int dh = static_cast<int>(!Adjacent(t, d)) - static_cast<int>(!Adjacent(c, d));
    bool take = tight ? dh == -1 : g + 1 + h + dh < FlipLimit;
    if (!take || c == prev) continue;
    FlipPath[g] = c;
    std::reverse(g_stack, g_stack + j + 1);
    int cm = m;
    while (cm >= 0 && g_stack[cm] == cm + 1) --cm;
    if (PlainNode(g + 1, h + dh, cm, t)) return true;
    std::reverse(g_stack, g_stack + j + 1);
  }
  return false;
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
  PlainNode(0, BreakpointCount(Unit.Permutation, g_n), m, 0);
}
