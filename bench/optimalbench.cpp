// What choosing the flip count is worth, side by side in one process, on a
// fixed set of random stacks of 30 to 60 values:
//
//   1. the optimal solve (what `revstack-tool solve --optimal` runs) against
//      the volunteer's search given the optimum plus one, which is the cost of
//      not knowing the optimum, and against the search given the blind flip
//      count of the size plus 5;
//   2. units with make-db's auto flip count (a quick bound plus one) against
//      the same units with the blind flip count: the volunteer's time per
//      unit, and the time the bounds took;
//   3. the fast search's paths against the plain search on the benchmark
//      suite, in nodes per second.
//
//   optimalbench [stacks-per-size=6] [seed=20261222] [--no-paths]
//
// Times are the process's own (steady clock) around each search; every line
// of a table comes from the same run, so its ratios hold even when the
// machine's speed drifts between runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plainsearch.h"
#include "search/benchsuite.h"
#include "search/engines.h"
#include "search/heuristic.h"
#include "search/optimal.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"
#include "stats.h"

namespace {

void Drop(const char*) {}
void NoOverwrite() {}
const ReportSink kQuiet = {Drop, Drop, Drop, Drop, NoOverwrite};

constexpr int kBlindSlack = 5;

struct Stack {
  std::string name;
  std::vector<int> values;
};

std::vector<Stack> MakeStacks(int per_size, uint64_t seed) {
  SplitMix64 rng{seed};
  std::vector<Stack> stacks;
  for (int size = 30; size <= 60; size += 5) {
    for (int k = 0; k < per_size; ++k) {
      stacks.push_back({"R" + std::to_string(size) + "-" + std::to_string(k + 1), RandomStack(size, &rng)});
    }
  }
  return stacks;
}

struct Timed {
  uint64_t nodes;
  double ms;
  int solutions;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The volunteer's run of the stack with a flip count: every solution shorter.
Timed Volunteer(const std::vector<int>& values, int flips) {
  std::string line = "WORK=1,u," + std::to_string(flips);
  for (int v : values) line += "," + std::to_string(v);
  const ReportSink* before = SetReportSink(&kQuiet);
  auto start = std::chrono::steady_clock::now();
  int code = RunWorkUnitWith(line.c_str(), StartFastSearch);
  double ms = Since(start);
  SetReportSink(before);
  if (code != 0) {
    fprintf(stderr, "optimalbench: %s: fatal error %d\n", line.c_str(), code);
    exit(1);
  }
  return {Counters.NodeCount, ms, Counters.SolutionCount};
}

WorkUnit MakeUnit(const std::vector<int>& values) {
  WorkUnit u{};
  for (size_t i = 0; i < values.size(); ++i) u.Permutation[i] = values[i];
  u.Size = static_cast<int>(values.size());
  return u;
}

// Per-stack ratios: one hard stack dominates a total, so their spread and
// geometric mean are printed beside it. Stacks solved in well under a
// millisecond make the widest ratios, from the clock's noise.
void PrintSpread(const char* what, const std::vector<double>& ratios) {
  double logs = 0;
  for (double r : ratios) logs += std::log(r);
  printf("%-36s min %6.2f  median %6.2f  geomean %6.2f  max %6.2f\n", what,
         *std::min_element(ratios.begin(), ratios.end()), Median(ratios), std::exp(logs / ratios.size()),
         *std::max_element(ratios.begin(), ratios.end()));
}

bool OptimalSection(const std::vector<Stack>& stacks) {
  printf("== The optimal solve against the search given the optimum + 1 and the size + %d (ms)\n",
         kBlindSlack);
  printf("%-8s %4s %4s %10s %10s %10s %9s %9s\n", "stack", "size", "opt", "optimal", "opt+1", "blind",
         "opt/opt+1", "blind/opt");
  double sum_opt = 0, sum_known = 0, sum_blind = 0;
  std::vector<double> overhead, blind_ratio;
  bool ok = true;
  for (const Stack& s : stacks) {
    int n = static_cast<int>(s.values.size());
    OptimalResult r = SolveOptimal(MakeUnit(s.values), 0);
    if (r.length < 0) {
      fprintf(stderr, "optimalbench: %s: no optimum found\n", s.name.c_str());
      return false;
    }
    Timed known = Volunteer(s.values, r.length + 1);
    Timed blind = Volunteer(s.values, n + kBlindSlack);
    // The search given the optimum plus one finds solutions of the optimum's
    // length only; one given more finds them too.
    ok = ok && known.solutions >= 1 && blind.solutions >= 1;
    printf("%-8s %4d %4d %10.1f %10.1f %10.1f %9.2f %9.2f\n", s.name.c_str(), n, r.length, r.ms, known.ms,
           blind.ms, r.ms / known.ms, blind.ms / r.ms);
    sum_opt += r.ms;
    sum_known += known.ms;
    sum_blind += blind.ms;
    overhead.push_back(r.ms / known.ms);
    blind_ratio.push_back(blind.ms / r.ms);
  }
  printf("%-8s %4s %4s %10.1f %10.1f %10.1f %9.2f %9.2f\n", "total", "", "", sum_opt, sum_known, sum_blind,
         sum_opt / sum_known, sum_blind / sum_opt);
  PrintSpread("optimal / optimum+1, per stack:", overhead);
  PrintSpread("blind / optimal, per stack:", blind_ratio);
  return ok;
}

bool AutoSection(const std::vector<Stack>& stacks) {
  printf("\n== Units with the auto flip count against the blind one (volunteer ms per unit)\n");
  printf("%-8s %4s %5s %5s %10s %10s %10s %9s\n", "stack", "size", "auto", "blind", "bound ms", "auto ms",
         "blind ms", "blind/auto");
  double sum_bound = 0, sum_auto = 0, sum_blind = 0;
  std::vector<double> ratios;
  bool ok = true;
  for (const Stack& s : stacks) {
    int n = static_cast<int>(s.values.size());
    // As make-db sets it: one above the quick bound, at most 151.
    auto start = std::chrono::steady_clock::now();
    int bound = QuickUpperBound(s.values.data(), n, kQuickBoundNodes);
    double bound_ms = Since(start);
    int flips = std::min(bound + 1, kMaxFlipCount);
    Timed a = Volunteer(s.values, flips);
    Timed b = Volunteer(s.values, n + kBlindSlack);
    ok = ok && a.solutions >= 1;
    printf("%-8s %4d %5d %5d %10.1f %10.1f %10.1f %9.2f\n", s.name.c_str(), n, flips, n + kBlindSlack,
           bound_ms, a.ms, b.ms, b.ms / a.ms);
    sum_bound += bound_ms;
    sum_auto += a.ms;
    sum_blind += b.ms;
    ratios.push_back(b.ms / a.ms);
  }
  printf("%-8s %4s %5s %5s %10.1f %10.1f %10.1f %9.2f\n", "total", "", "", "", sum_bound, sum_auto, sum_blind,
         sum_blind / sum_auto);
  PrintSpread("blind / auto, per unit:", ratios);
  return ok;
}

bool PathSection() {
  printf("\n== The paths against the plain search on the benchmark suite\n");
  // The plain search, then every path of the fast search.
  std::vector<SearchEngine> paths = {{"plain", StartPlainSearch, FastPath::kBest}};
  for (size_t i = 0; i < kSearchEngineCount; ++i) {
    if (kSearchEngines[i].search == StartFastSearch) paths.push_back(kSearchEngines[i]);
  }
  std::vector<BenchTotals> totals;
  for (const SearchEngine& p : paths) {
    ChooseFastPath(p.path);
    totals.push_back(RunBenchSuite(p.search, p.name, nullptr, nullptr));
  }
  ChooseFastPath(FastPath::kBest);
  bool same = true;
  for (size_t i = 0; i < totals.size(); ++i) {
    same = same && totals[i].nodes == totals[0].nodes;
    printf("%-14s %10llu nodes %9.1f ms %8.2f Mnodes/s %7.2f times plain\n", paths[i].name,
           static_cast<unsigned long long>(totals[i].nodes), totals[i].ms,
           totals[i].nodes / totals[i].ms / 1000.0, totals[0].ms / totals[i].ms);
  }
  if (!same) fputs("optimalbench: node totals differ between the paths\n", stderr);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  long per_size = 6;
  unsigned long long seed = 20261222;
  bool paths = true;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    if (strcmp(argv[i], "--no-paths") == 0) {
      paths = false;
    } else if (positional == 0 && (per_size = strtol(argv[i], &end, 10)) >= 1 && per_size <= 100 &&
               *end == '\0') {
      ++positional;
    } else if (positional == 1 && (seed = strtoull(argv[i], &end, 10), *end == '\0') && argv[i][0] != '\0') {
      ++positional;
    } else {
      fputs("usage: optimalbench [stacks-per-size=6 (1 to 100)] [seed=20261222] [--no-paths]\n", stderr);
      return 2;
    }
  }
  std::vector<Stack> stacks = MakeStacks(static_cast<int>(per_size), seed);
  printf("%zu random stacks of 30 to 60 values (sizes 30, 35, ..., 60), seed %llu\n\n", stacks.size(), seed);
  bool ok = OptimalSection(stacks);
  ok = AutoSection(stacks) && ok;
  if (paths) ok = PathSection() && ok;
  return ok ? 0 : 1;
}
