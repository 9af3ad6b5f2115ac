#include "search/optimal.h"

#include <algorithm>
#include <chrono>

#include "search/reports.h"
#include "search/search.h"

namespace {

// The latest solution: its path, copied when the result line goes out,
// after the replay check has passed.
bool g_found;
bool g_stop_at_first;
int g_length;
int32_t g_path[kMaxPath];

void Ignore(const char*) {}
void NoOverwrite() {}
void TakeSolution(const char*) {
  g_found = true;
  g_length = std::clamp(FlipLimit, 0, kMaxPath);
  std::copy(FlipPath, FlipPath + g_length, g_path);
  if (g_stop_at_first) SearchControl.store(kSearchStop);
}
const ReportSink kCatchSink = {Ignore, Ignore, TakeSolution, Ignore, NoOverwrite};

}  // namespace

void CatchSolutions(bool stop_at_first) {
  g_found = false;
  g_stop_at_first = stop_at_first;
  SetReportSink(&kCatchSink);
}

bool CaughtSolution(const int32_t* values, int size, std::vector<int>* flips, bool* sorts) {
  *flips = g_found ? FlipLengths(values, size, g_path, g_length, sorts) : std::vector<int>{};
  if (!g_found) *sorts = false;
  return g_found;
}

OptimalResult SolveOptimal(const WorkUnit& unit, int cap, uint64_t node_budget) {
  OptimalResult result{-1, {}, 0, 0.0, {}, false};
  if (cap <= 0 || cap > kMaxFlipCount) cap = kMaxFlipCount + 1;
  Unit = unit;
  int n = std::clamp(Unit.Size, 0, kMaxValues);
  Unit.Size = n;
  Counters = RunCounters{};
  // A round with flip count f finds the solutions of at most f - 1 flips; the
  // breakpoint count is the first length that can be enough.
  for (int flips = BreakpointCount(Unit.Permutation, n) + 1; flips <= std::min(cap, kMaxFlipCount); ++flips) {
    Unit.FlipCount = flips;
    // Every longer flip count was ruled out by an earlier round: the first
    // solution is a shortest one, and the rest of the round cannot shorten it.
    CatchSolutions(true);
    SearchControl.store(0);
    if (node_budget != 0) {
      if (result.nodes >= node_budget) {
        result.stopped = true;
        break;
      }
      SetNodeTrigger(node_budget - result.nodes, kSearchStop);
    }
    auto start = std::chrono::steady_clock::now();
    StartFastSearch();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bool sorts = false;
    bool found = CaughtSolution(unit.Permutation, n, &result.flips, &sorts);
    result.rounds.push_back({flips, NodeCount, ms, found});
    result.nodes += NodeCount;
    result.ms += ms;
    if (found) {
      result.length = sorts ? static_cast<int>(result.flips.size()) : -1;
      result.stopped = !sorts;
      break;
    }
    if (SearchControl.load() & kSearchStop) {
      // Stopped by the budget, or by the replay check of a faulty solution.
      result.stopped = true;
      break;
    }
  }
  SetNodeTrigger(0, 0);
  SearchControl.store(0);
  SetReportSink(nullptr);
  return result;
}
