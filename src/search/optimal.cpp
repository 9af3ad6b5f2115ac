#include "search/optimal.h"

#include <algorithm>
#include <chrono>

#include "search/reports.h"
#include "search/search.h"

namespace {

// The first solution of a round: its path, copied when the result line goes
// out, after the replay check has passed.
bool g_found;
int g_length;
int32_t g_path[kMaxPath];

void Ignore(const char*) {}
void NoOverwrite() {}
void TakeSolution(const char*) {
  g_found = true;
  g_length = std::clamp(FlipLimit, 0, kMaxPath);
  std::copy(FlipPath, FlipPath + g_length, g_path);
  // Every longer flip count was ruled out by an earlier round: this one is
  // a shortest solution, and the rest of the round cannot shorten it.
  SearchControl.store(kSearchStop);
}
const ReportSink kOptimalSink = {Ignore, Ignore, TakeSolution, Ignore, NoOverwrite};

}  // namespace

std::vector<int> FlipLengths(const int32_t* values, int size, const int32_t* path, int length, bool* sorts) {
  size = std::clamp(size, 0, kMaxValues);
  int32_t work[kMaxValues];
  std::copy(values, values + size, work);
  std::vector<int> flips;
  *sorts = false;
  for (int i = 0; i < length; ++i) {
    int j = 0;
    while (j < size && work[j] != path[i]) ++j;
    if (j < 1 || j >= size) return {};
    flips.push_back(j + 1);
    std::reverse(work, work + j + 1);
  }
  for (int i = 0; i < size; ++i)
    if (work[i] != i + 1) return {};
  *sorts = true;
  return flips;
}

OptimalResult SolveOptimal(const WorkUnit& unit, int cap, uint64_t node_budget) {
  OptimalResult result{-1, {}, 0, 0.0, {}, false};
  if (cap <= 0 || cap > kMaxFlipCount) cap = kMaxFlipCount + 1;
  Unit = unit;
  int n = std::clamp(Unit.Size, 0, kMaxValues);
  Unit.Size = n;
  Counters = RunCounters{};
  SetReportSink(&kOptimalSink);
  // A round with flip count f finds the solutions of at most f - 1 flips; the
  // breakpoint count is the first length that can be enough.
  for (int flips = BreakpointCount(Unit.Permutation, n) + 1; flips <= std::min(cap, kMaxFlipCount); ++flips) {
    Unit.FlipCount = flips;
    g_found = false;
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
    result.rounds.push_back({flips, NodeCount, ms, g_found});
    result.nodes += NodeCount;
    result.ms += ms;
    if (g_found) {
      bool sorts = false;
      result.flips = FlipLengths(unit.Permutation, n, g_path, g_length, &sorts);
      result.length = sorts ? g_length : -1;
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
