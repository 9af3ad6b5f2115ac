// The benchmark's fixed suite of work units and its runner. The suite is
// seeded, so its total node count is the search's signature: it changes only
// when the order of the search changes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "search/workunit.h"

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
