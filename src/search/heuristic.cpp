#include "search/heuristic.h"

#include <algorithm>
#include <memory>

#include "search/optimal.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

// The walk ends by itself (see below); this only guards against a fault.
constexpr size_t kGreedyLimit = 4 * kMaxValues;

inline bool Adjacent(int a, int b) { return a - b == 1 || b - a == 1; }

// The change of the breakpoint count by the flip of length k: the pair
// (s[k - 1], s[k]) becomes (s[0], s[k]); s[n] is the floor.
inline int FlipGain(const int* s, int k) {
  return static_cast<int>(!Adjacent(s[0], s[k])) - static_cast<int>(!Adjacent(s[k - 1], s[k]));
}

int LowestUnsorted(const int* s, int n) {
  int m = n - 1;
  while (m >= 0 && s[m] == m + 1) --m;
  return m;
}

// Bounded search rounds: the best solution found below flip_count, if any.
bool Improve(const int32_t* values, int n, int flip_count, uint64_t budget, std::vector<int>* best);

}  // namespace

std::vector<int> GreedySolution(const int32_t* values, int size) {
  int n = std::clamp(size, 0, kMaxValues);
  int s[kMaxValues + 1];
  std::copy(values, values + n, s);
  s[n] = n + 1;
  std::vector<int> flips;
  auto flip = [&](int k) {
    std::reverse(s, s + k);
    flips.push_back(k);
  };
  for (int m = LowestUnsorted(s, n); m >= 0 && flips.size() < kGreedyLimit; m = LowestUnsorted(s, n)) {
    // Flips reaching below m would break the sorted part.
    int best_k = 0, best_score = 1, best_gain = 1;
    for (int k = 2; k <= m + 1; ++k) {
      int gain = FlipGain(s, k);
      std::reverse(s, s + k);
      int next = 0;
      for (int k2 = 2; k2 <= m + 1; ++k2) next = std::min(next, FlipGain(s, k2));
      std::reverse(s, s + k);
      int score = gain + next;
      if (score < best_score || (score == best_score && gain < best_gain)) {
        best_k = k;
        best_score = score;
        best_gain = gain;
      }
    }
    if (best_score < 0) {
      // The breakpoints fall at least every second step, and m never rises.
      flip(best_k);
      continue;
    }
    // Nothing gains within two flips: place the value due at m, which lowers
    // m, so the walk ends.
    int at = static_cast<int>(std::find(s, s + m + 1, m + 1) - s);
    if (at > 0) flip(at + 1);
    flip(m + 1);
  }
  return flips;
}

namespace {

bool Improve(const int32_t* values, int n, int flip_count, uint64_t budget, std::vector<int>* best) {
  Unit = WorkUnit{};
  std::copy(values, values + n, Unit.Permutation);
  Unit.Size = n;
  Unit.FlipCount = flip_count;
  Counters = RunCounters{};
  auto searcher = std::make_unique<Searcher>();
  SolutionCatch caught;
  caught.Attach(*searcher);
  SearchControl.store(0);
  searcher->NodeTriggerAt = budget != 0 ? budget : UINT64_MAX;
  searcher->trigger_bits = kSearchStop;
  StartFastSearch(*searcher);
  SearchControl.store(0);
  std::vector<int> flips;
  bool sorts = false;
  if (!caught.Caught(values, n, &flips, &sorts) || !sorts) return false;
  *best = flips;
  return true;
}

}  // namespace

int QuickUpperBound(const int32_t* values, int size, uint64_t round_budget, std::vector<int>* flips) {
  int n = std::clamp(size, 0, kMaxValues);
  std::vector<int> best = GreedySolution(values, n);
  int length = static_cast<int>(best.size());
  if (round_budget > 0 && length > 0) {
    // Most stacks of up to 60 values are solved to the optimum within a few
    // million nodes; a solve below the greedy length that ends in its budget
    // gives the best bound there is.
    WorkUnit unit{};
    std::copy(values, values + n, unit.Permutation);
    unit.Size = n;
    OptimalResult exact =
        SolveOptimal(unit, std::min(length, kMaxFlipCount), kOptimalBoundRounds * round_budget);
    if (exact.length >= 0) {
      best = exact.flips;
      length = exact.length;
    } else if (exact.stopped) {
      // Every round below the stopped one proved that no shorter solution
      // exists. Rising flip counts from there: with little room above the
      // bound the search stays narrow and its first dives reach a solution
      // if there is one; a round that found any goes on shortening it until
      // its budget is spent.
      int first = exact.rounds.empty() ? BreakpointCount(values, n) + 1 : exact.rounds.back().flip_count;
      for (int count = first; count <= std::min(length, kMaxFlipCount); ++count) {
        if (Improve(values, n, count, round_budget, &best)) {
          length = static_cast<int>(best.size());
          break;
        }
      }
    }
  }
  if (flips) *flips = best;
  return length;
}
