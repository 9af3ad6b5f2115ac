// The benchmark's fixed suite of work units and its runner. The suite is
// seeded, so its total node count is the search's signature: it changes only
// when the order of the search changes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "search/workunit.h"

// The suite's node total on every path, thread count and machine: written
// here once; the tests, the ARM cross check and the docs read it from here.
constexpr uint64_t kBenchSignature = 10806981;

// splitmix64: the same numbers on every compiler, unlike the standard
// distributions, so seeded suites stay fixed.
struct SplitMix64 {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

// The values 1 to n in an order drawn from rng (a Fisher-Yates shuffle from
// the bottom up), the seeded stacks of the suite, the benchmarks and tests.
std::vector<int> RandomStack(int n, SplitMix64* rng);

struct BenchUnit {
  int size;          // the group the unit is counted in
  std::string line;  // its WORK line
};

// The classic small cases, then random stacks of 40 to 60 values.
std::vector<BenchUnit> BenchSuite();

struct BenchTotals {
  uint64_t nodes;
  double ms;
};

// Runs every unit of the suite with the search, capturing its lines; prints a
// row per size and a total row when out is not null. *lines, when given,
// receives every captured line (summaries with their time set to 0 ms).
BenchTotals RunBenchSuite(SearchFunction search, const char* label, FILE* out,
                          std::vector<std::string>* lines);
