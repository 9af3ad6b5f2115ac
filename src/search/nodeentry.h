// The first steps of a node, the same in every implementation of the search.
#pragma once

#include <atomic>
#include <cstdint>

#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

enum class NodeEntry { kStopped, kSolution, kCounted };

// Polls SearchControl (a stop abandons the search; a progress request is
// reported and the word polled again), then the solution test (h = 0 lowers
// FlipLimit and reports; a solution is not counted), then counts the node.
inline NodeEntry EnterNode(int g, int h) {
  for (;;) {
    uint32_t control = SearchControl.load(std::memory_order_relaxed);
    if (control == 0) break;
    if (control & kSearchStop) return NodeEntry::kStopped;
    ReportProgress(g);
  }
  if (h == 0) {
    FlipLimit = g;
    ReportSolution(g);
    return NodeEntry::kSolution;
  }
  if (++NodeCount == NodeTriggerAt) FireNodeTrigger();
  return NodeEntry::kCounted;
}
