#include "search/optimal.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "search/parallel.h"
#include "search/search.h"

namespace {

void TakeSolution(Searcher& s, int g) {
  auto* caught = static_cast<SolutionCatch*>(s.owner);
  caught->found = true;
  caught->length = std::clamp(g, 0, kMaxPath);
  std::copy(s.FlipPath, s.FlipPath + caught->length, caught->path);
  bool sorts = false;
  FlipLengths(s.unit->Permutation, s.unit->Size, caught->path, caught->length, &sorts);
  if (caught->stop_at_first || !sorts) s.control->store(kSearchStop);
}

// No progress line goes out either.
void DropProgress(Searcher& s, int) { s.control->fetch_and(~kSearchProgress); }

// Most rounds are small: on several threads each would pay for starting the
// threads' walk more than they give. A round runs on this thread until it
// has visited kOneThreadNodes (a seam: g_one_thread_nodes); one that grows past them is searched again
// from its start on every thread. The search is the same either way, so are
// its nodes and its first solution; only the time differs.
constexpr uint64_t kOneThreadNodes = 8'000'000;
uint64_t g_one_thread_nodes = kOneThreadNodes;
// A round after one of fewer than kOneThreadNodes / kRoundGrowth nodes is
// taken to stay below kOneThreadNodes: it runs on this thread whole, without
// the count watched on the way, which the fastest tight walks need.
constexpr uint64_t kRoundGrowth = 64;

// Searches one round, stopped by the node budget at budget_trigger nodes;
// the round before it visited previous nodes.
void SearchRound(Searcher& s, uint64_t budget_trigger, uint64_t previous) {
  auto* caught = static_cast<SolutionCatch*>(s.owner);
  s.trigger_bits = kSearchStop;
  if (SearchThreads() > 1 && budget_trigger == UINT64_MAX && previous < g_one_thread_nodes / kRoundGrowth) {
    s.NodeTriggerAt = UINT64_MAX;
    StartParallelSearch(s, StartFastSearch, 1);
    return;
  }
  if (SearchThreads() > 1 && budget_trigger > g_one_thread_nodes) {
    s.NodeTriggerAt = g_one_thread_nodes;
    StartParallelSearch(s, StartFastSearch, 1);
    if (caught->found || (s.control->load() & kSearchStop) == 0) return;
    s.control->store(0);
    caught->Attach(s);
  }
  s.NodeTriggerAt = budget_trigger;
  StartUnitSearch(s);
}

}  // namespace

void SetOneThreadRoundNodes(uint64_t nodes) { g_one_thread_nodes = nodes == 0 ? kOneThreadNodes : nodes; }

void SolutionCatch::Attach(Searcher& s) {
  found = false;
  s.on_solution = TakeSolution;
  s.on_progress = DropProgress;
  s.owner = this;
}

bool SolutionCatch::Caught(const int32_t* values, int size, std::vector<int>* flips, bool* sorts) const {
  *flips = found ? FlipLengths(values, size, path, length, sorts) : std::vector<int>{};
  if (!found) *sorts = false;
  return found;
}

OptimalResult SolveOptimal(const WorkUnit& unit, int cap, uint64_t node_budget,
                           const std::function<void(const OptimalRound&)>& on_round) {
  OptimalResult result{-1, {}, 0, 0.0, {}, false};
  if (cap <= 0 || cap > kMaxFlipCount) cap = kMaxFlipCount + 1;
  Unit = unit;
  int n = std::clamp(Unit.Size, 0, kMaxValues);
  Unit.Size = n;
  Counters = RunCounters{};
  // The path is measured (once per process) before any round is timed.
  EffectiveFastPath();
  auto searcher = std::make_unique<Searcher>();
  // A round that finds nothing visits the same nodes in any order; the last
  // one, which stops at its first solution, gets there sooner by trying the
  // cheapest children first.
  searcher->least_mobile_first = true;
  SolutionCatch caught;
  caught.stop_at_first = true;
  // A round with flip count f finds the solutions of at most f - 1 flips; the
  // breakpoint count is the first length that can be enough.
  for (int flips = BreakpointCount(Unit.Permutation, n) + 1; flips <= std::min(cap, kMaxFlipCount); ++flips) {
    Unit.FlipCount = flips;
    // Every longer flip count was ruled out by an earlier round: the first
    // solution is a shortest one, and the rest of the round cannot shorten it.
    caught.Attach(*searcher);
    SearchControl.store(0);
    uint64_t budget_trigger = UINT64_MAX;
    if (node_budget != 0) {
      if (result.nodes >= node_budget) {
        result.stopped = true;
        break;
      }
      budget_trigger = node_budget - result.nodes;
    }
    auto start = std::chrono::steady_clock::now();
    SearchRound(*searcher, budget_trigger, result.rounds.empty() ? 0 : result.rounds.back().nodes);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bool sorts = false;
    bool found = caught.Caught(unit.Permutation, n, &result.flips, &sorts);
    uint64_t nodes = searcher->NodeCount;
    result.rounds.push_back({flips, nodes, ms, found});
    if (on_round) on_round(result.rounds.back());
    result.nodes += nodes;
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
  SearchControl.store(0);
  return result;
}
