// Quick upper bounds on the shortest solution of a stack, for choosing the
// flip counts of new work units: every bound is the length of a solution
// actually found, so a unit given the bound plus one always has a solution.
//
// Runs on the caller's thread; QuickUpperBound uses the search's tables and
// Unit like SolveOptimal (search/optimal.h).
#pragma once

#include <cstdint>
#include <vector>

// A greedy walk: each step takes the flip whose best two-flip continuation
// removes the most breakpoints, preferring the flip that removes one itself;
// when no two flips remove any, the value due at the lowest unsorted position
// is brought there in two flips. Returns the flip lengths (first flip first).
std::vector<int> GreedySolution(const int32_t* values, int size);

// The greedy walk's length, or shorter: first an optimal solve (search/
// optimal.h) below the greedy length within kOptimalBoundRounds times
// round_budget nodes, whose result is the optimum; when that budget runs out,
// bounded runs of the fast search with rising flip counts from the round it
// stopped in, each of at most round_budget nodes, until one finds a solution.
// The same stack and budget always give the same bound. *flips, when given,
// receives the solution.
int QuickUpperBound(const int32_t* values, int size, uint64_t round_budget,
                    std::vector<int>* flips = nullptr);

// The budget per round that make-db gives each unit.
constexpr uint64_t kQuickBoundNodes = 100000;
// The optimal solve's budget, in rounds' budgets.
constexpr uint64_t kOptimalBoundRounds = 40;
