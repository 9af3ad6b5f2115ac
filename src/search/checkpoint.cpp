#include "search/checkpoint.h"

#include <algorithm>

#include "platform/clock.h"

std::atomic<uint32_t> CheckpointWanted{0};

namespace {

// The settings of the searchers to come.
std::atomic<CheckpointHook> g_hook{nullptr};
SearchPoint g_point;
bool g_pending = false;

bool Adjacent(int32_t a, int32_t b) { return a - b == 1 || b - a == 1; }

}  // namespace

void SetCheckpointHook(CheckpointHook hook) { g_hook.store(hook); }
CheckpointHook CurrentCheckpointHook() { return g_hook.load(); }

void SetResumePoint(const SearchPoint& point) {
  g_point = point;
  g_pending = true;
}

bool ResumePointFits(const WorkUnit& unit, const SearchPoint& point) {
  int n = unit.Size;
  if (n < 0 || n > kMaxValues) return false;
  if (point.depth < 1 || point.depth > kMaxPath) return false;
  if (point.FlipLimit < 0 || point.FlipLimit > unit.FlipCount) return false;
  if (point.SolutionCount < 0 || point.SolutionCount > kMaxFlipCount + 1) return false;
  // Every node above the child was counted.
  if (point.NodeCount < static_cast<uint64_t>(point.depth)) return false;
  int32_t s[kMaxValues + 1];
  std::copy(unit.Permutation, unit.Permutation + n, s);
  s[n] = n + 1;
  int h = BreakpointCount(unit.Permutation, n);
  int32_t prev = 0;
  for (int g = 0; g < point.depth; ++g) {
    // Each node above the child runs an open node's loop, which takes a
    // flip while the child's sum stays under the current limit (the node
    // itself may have become tight since it was entered).
    int sum = g + h + 1;
    int m = n - 1;
    while (m >= 0 && s[m] == m + 1) --m;
    int32_t c = point.flips[g];
    int j = m;
    while (j >= 1 && s[j] != c) --j;
    if (j < 1 || c == prev) return false;
    int32_t t = s[0], d = s[j + 1];
    int dh = static_cast<int>(!Adjacent(t, d)) - static_cast<int>(!Adjacent(c, d));
    if (sum + dh >= point.FlipLimit) return false;  // not taken
    h += dh;
    std::reverse(s, s + j + 1);
    prev = t;
  }
  return true;
}

void TakeCheckpoint(Searcher& s, int g, uint32_t c) {
  // 2 + d asks for the point at a node of depth d at most.
  const uint32_t wanted = s.checkpoint_wanted->load(std::memory_order_relaxed);
  if (wanted >= 2 && static_cast<uint32_t>(g) + 2 > wanted) return;
  s.checkpoint_wanted->store(0, std::memory_order_relaxed);
  if (s.checkpoint_hook == nullptr || g < 0 || g >= kMaxPath) return;
  SearchPoint& taken = s.taken;
  taken.depth = g + 1;
  std::copy(s.FlipPath, s.FlipPath + g, taken.flips);
  taken.flips[g] = static_cast<int32_t>(c);
  taken.FlipLimit = s.FlipLimit;
  taken.NodeCount = s.NodeCount;
  taken.SolutionCount = s.unit_point ? Counters.SolutionCount : 0;
  taken.milliseconds = s.unit_point ? TickCount() - Counters.StartTick : 0u;
  s.checkpoint_hook(taken);
}

ResumeStart BeginResume(Searcher& s) {
  s.resume = nullptr;
  if (!g_pending) return ResumeStart::kFromRoot;
  g_pending = false;
  if (!ResumePointFits(*s.unit, g_point)) return ResumeStart::kRefused;
  s.resume_from = g_point;
  s.resume = &s.resume_from;
  return ResumeStart::kResumed;
}

void ResetCheckpoints() {
  g_hook.store(nullptr);
  g_pending = false;
  CheckpointWanted.store(0);
}
