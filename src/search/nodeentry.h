// The first steps of a node, the same in every implementation of the search.
#pragma once

#include <atomic>
#include <cstdint>

#include "search/search.h"
#include "search/workunit.h"

enum class NodeEntry { kStopped, kSolution, kCounted };

// Polls the control word (a stop abandons the search; a progress request is
// reported and the word polled again), then the solution test (h = 0 lowers
// FlipLimit and reports; a solution is not counted), then counts the node.
inline NodeEntry EnterNode(Searcher& s, int g, int h) {
  for (;;) {
    uint32_t control = s.control->load(std::memory_order_relaxed);
    if (control == 0) break;
    if (control & kSearchStop) return NodeEntry::kStopped;
    s.on_progress(s, g);
  }
  if (h == 0) {
    s.FlipLimit = g;
    s.on_solution(s, g);
    return NodeEntry::kSolution;
  }
  if (s.by_sum != nullptr) ++s.by_sum[g + h];
  if (++s.NodeCount == s.NodeTriggerAt) s.FireTrigger();
  return NodeEntry::kCounted;
}
