// Shortest solutions: the fast search run with rising flip counts, from just
// above the breakpoint count, until a round finds a solution. Each round
// proves that no shorter solution exists, so the first one found is a
// shortest one. Used by revstack-tool (solve --optimal, make-db auto).
//
// Runs on the caller's thread with a searcher of its own; reads and writes
// Unit and SearchControl, so nothing else may run a unit meanwhile. No line
// goes to the report sink.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "search/replay.h"
#include "search/search.h"
#include "search/workunit.h"

struct OptimalRound {
  int flip_count;  // the round's flip count: solutions shorter than this
  uint64_t nodes;  // nodes the round visited
  double ms;       // the round's time
  bool solved;     // the round found a solution (the last round, then)
};

struct OptimalResult {
  int length;              // the optimum, or -1 when none is below the cap
  std::vector<int> flips;  // the solution's flip lengths, first flip first
  uint64_t nodes;          // all rounds
  double ms;               // all rounds
  std::vector<OptimalRound> rounds;
  bool stopped;  // a round was stopped from outside, or the search failed
};

// Searches for a shortest solution of the unit's permutation below cap
// (kMaxFlipCount + 1 when cap is 0 or above it). Each round stops at its
// first solution, which is already a shortest one. node_budget, when not 0,
// stops the whole solve once that many nodes have been visited in all
// (result: length -1, stopped). The unit's flip count is not read. on_round,
// when given, is called as each round ends, with the round.
OptimalResult SolveOptimal(const WorkUnit& unit, int cap, uint64_t node_budget = 0,
                           const std::function<void(const OptimalRound&)>& on_round = {});

// On several threads a round starts on the caller's thread and is searched
// again on every thread once it has visited this many nodes (0: the default,
// 8 million), so that the many small rounds do not pay for the threads. For
// tests, which take both ways with small stacks.
void SetOneThreadRoundNodes(uint64_t nodes);

// A searcher's solutions for the tools: no line goes out; the path of the
// latest solution is kept (each solution lowers the flip limit, so the last
// one is the shortest), and with stop_at_first the first one stops the
// search. A path that does not sort the stack stops it too.
struct SolutionCatch {
  bool stop_at_first = false;
  bool found = false;
  int length = 0;
  int32_t path[kMaxPath];

  // Takes s's solutions from now on (s.on_solution, s.owner).
  void Attach(Searcher& s);
  // Whether a solution was caught; its flip lengths, replayed on the stack
  // values, in *flips (empty, and *sorts false, when they do not sort it).
  bool Caught(const int32_t* values, int size, std::vector<int>* flips, bool* sorts) const;
};
