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
// With --solve-only it runs the optimal solve alone, on the random stacks
// and on a fixed set of hard ones (43 stacks of 30 and 40 values whose
// optimum is the breakpoint count plus 2 or 3, drawn from seeded random
// stacks), and prints per set its nodes, time, rate and the share of the
// last round, the one that ends at the first solution.
//
//   optimalbench [stacks-per-size=6] [seed=20261222] [--no-paths]
//                [--solve-only[=random|=hard]] [--path=fast-NAME] [--threads=N]
//
// --threads=N runs the optimal solve's rounds on N threads (0: every usable
// processor; default 1).
// --path holds the fast search to one path (fast-avx2 under callgrind, which
// runs no AVX-512).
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
#include "search/parallel.h"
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

// Stacks whose optimum lies 2 or 3 above the breakpoint count (named
// H<size>+<gap>-<number>): most of a solve goes into rounds that find
// nothing, and more of its nodes are open ones than in random stacks.
struct HardStack {
  const char* name;
  const char* values;
};
const HardStack kHardStacks[] = {
    {"H30+2-1", "8,15,22,3,26,6,5,9,29,17,11,12,27,28,10,30,14,13,24,23,21,19,20,2,4,25,18,1,16,7"},
    {"H30+2-2", "29,19,18,23,14,20,15,2,4,27,28,21,8,22,16,25,10,24,11,13,26,30,1,17,9,5,6,3,7,12"},
    {"H30+2-3", "5,16,9,19,14,15,20,17,1,25,23,24,6,28,27,2,11,10,29,26,7,8,21,30,12,22,4,3,18,13"},
    {"H30+2-4", "1,20,14,15,28,29,24,18,9,27,10,13,22,26,21,11,30,3,2,19,25,23,8,7,6,17,4,5,16,12"},
    {"H30+2-5", "25,24,10,26,3,30,6,12,11,4,2,27,28,7,16,20,17,15,13,21,8,9,22,23,5,14,1,18,29,19"},
    {"H30+2-6", "25,1,11,6,29,8,27,9,23,26,18,20,10,17,16,28,24,21,22,12,19,3,7,15,30,2,5,4,14,13"},
    {"H30+2-7", "30,25,15,2,8,9,20,1,16,29,28,18,17,4,23,22,21,27,26,12,13,11,6,10,24,3,14,5,7,19"},
    {"H30+2-8", "8,11,10,27,17,20,26,5,29,2,3,6,24,25,23,22,19,18,12,13,28,1,30,9,7,4,16,21,15,14"},
    {"H30+2-9", "26,22,21,10,11,14,13,4,15,29,30,24,27,25,19,3,5,17,28,16,12,23,1,20,9,8,6,7,18,2"},
    {"H30+2-10", "4,11,6,7,13,27,29,22,23,25,8,1,26,16,17,18,14,15,30,10,5,19,2,28,3,20,21,24,12,9"},
    {"H30+2-11", "9,8,30,23,15,12,22,27,28,5,2,17,14,20,13,24,25,6,18,1,16,3,11,10,26,21,19,29,4,7"},
    {"H30+2-12", "5,12,1,22,3,2,23,25,4,10,13,24,11,26,16,15,29,28,19,20,30,18,7,6,21,27,14,9,8,17"},
    {"H30+2-13", "8,18,29,12,26,27,5,16,2,30,17,25,19,20,10,9,14,13,3,11,22,21,28,23,7,24,6,15,1,4"},
    {"H30+2-14", "3,17,18,5,2,23,22,19,24,15,12,27,7,21,20,25,10,9,1,16,29,30,8,14,13,4,28,26,6,11"},
    {"H30+2-15", "30,22,26,25,27,29,21,17,18,2,5,19,20,11,15,14,10,24,3,4,6,1,23,8,16,12,13,7,9,28"},
    {"H30+2-16", "11,9,25,26,18,29,4,5,27,2,3,10,19,20,30,17,13,21,8,16,24,14,28,23,22,7,15,6,1,12"},
    {"H30+2-17", "1,22,14,26,25,7,3,2,24,23,20,27,19,6,13,4,11,10,29,5,21,16,18,17,15,8,28,12,9,30"},
    {"H30+2-18", "24,11,23,10,18,15,4,13,12,8,27,7,17,6,26,3,21,16,22,25,19,30,2,20,1,29,28,14,9,5"},
    {"H30+2-19", "2,13,12,20,1,19,9,22,14,25,21,10,11,16,15,27,18,24,8,26,3,28,23,17,6,29,30,5,4,7"},
    {"H30+2-20", "1,2,29,9,22,12,13,17,6,8,21,20,15,26,5,11,4,16,14,18,28,3,30,27,24,25,23,7,19,10"},
    {"H40+2-1",
     "9,4,5,7,28,29,22,23,18,12,17,3,6,25,1,20,36,15,31,16,8,27,33,34,14,32,24,2,26,35,10,11,21,30,19,40,39,"
     "37,38,13"},
    {"H40+2-2",
     "17,3,24,20,7,37,38,6,10,18,2,4,15,16,31,28,27,36,21,40,13,14,34,9,39,29,30,26,25,35,23,5,32,12,8,1,19,"
     "33,22,11"},
    {"H40+2-3",
     "40,8,9,13,36,15,38,39,31,25,26,2,4,3,32,17,33,28,34,27,29,14,10,35,12,11,22,37,16,23,24,7,30,19,20,21,"
     "6,5,18,1"},
    {"H40+2-4",
     "39,1,27,35,33,34,37,36,23,22,12,18,6,10,15,14,29,9,24,32,11,5,13,31,16,38,3,21,20,4,19,28,17,40,7,8,2,"
     "26,25,30"},
    {"H40+2-5",
     "1,40,31,28,7,17,20,25,5,37,29,13,11,18,14,34,24,9,3,2,10,4,32,30,33,19,38,35,36,15,16,21,22,27,26,6,39,"
     "23,12,8"},
    {"H40+2-6",
     "29,2,9,24,18,30,32,31,20,37,8,14,27,4,1,11,10,21,7,39,26,19,13,23,12,28,16,17,36,25,38,33,22,40,35,34,"
     "6,3,15,5"},
    {"H40+2-7",
     "13,31,8,26,2,1,4,35,32,3,27,22,25,21,7,5,17,20,6,36,33,19,12,40,39,16,9,24,18,15,14,38,30,23,29,28,34,"
     "37,10,11"},
    {"H40+2-8",
     "24,2,15,10,9,4,17,13,34,31,1,29,36,33,27,26,25,20,11,22,23,14,16,38,30,21,6,40,37,19,18,32,28,5,35,3,7,"
     "12,39,8"},
    {"H40+2-9",
     "2,27,16,35,32,28,8,33,29,19,10,37,9,21,36,39,40,13,26,18,23,12,6,7,5,14,24,38,34,30,31,25,1,4,3,11,20,"
     "17,22,15"},
    {"H40+2-10",
     "15,34,12,18,16,3,4,1,19,28,39,26,11,32,31,38,2,7,10,6,5,13,33,21,36,37,23,40,9,22,14,17,8,29,24,35,27,"
     "25,20,30"},
    {"H40+2-11",
     "34,10,38,39,29,7,5,37,36,21,28,27,31,30,13,8,25,11,6,1,24,15,26,9,2,23,35,19,16,20,3,4,14,17,18,32,33,"
     "12,40,22"},
    {"H40+2-12",
     "16,40,25,35,28,20,19,31,37,9,27,22,33,17,21,39,24,5,2,10,32,23,30,18,11,26,29,8,6,1,4,14,15,34,38,36,"
     "12,13,3,7"},
    {"H40+2-13",
     "13,6,24,25,1,2,32,40,20,23,14,18,16,11,5,21,22,39,35,28,19,7,31,38,4,36,12,26,27,3,34,9,17,8,15,33,10,"
     "37,30,29"},
    {"H40+2-14",
     "13,14,1,5,29,32,25,15,21,11,12,35,34,40,17,9,37,22,6,18,24,39,2,16,8,7,10,26,3,4,20,33,27,38,30,19,36,"
     "28,23,31"},
    {"H40+2-15",
     "30,16,13,14,38,27,4,5,10,28,40,29,8,1,3,2,9,31,15,25,19,7,18,24,32,23,36,20,21,12,37,34,35,11,33,6,22,"
     "39,17,26"},
    {"H40+2-16",
     "34,11,10,4,14,31,33,27,13,25,30,26,32,22,5,28,6,7,19,12,35,16,15,36,37,40,2,1,18,23,9,3,39,24,38,17,21,"
     "20,29,8"},
    {"H40+2-17",
     "2,20,22,10,35,36,1,15,25,4,33,9,39,40,29,12,38,11,37,28,32,6,17,14,21,24,30,31,18,8,26,27,5,19,7,3,34,"
     "16,13,23"},
    {"H40+2-18",
     "2,40,27,15,21,29,23,22,1,13,12,7,26,17,5,9,25,24,31,35,30,37,8,33,32,19,20,6,3,11,4,10,28,34,36,18,16,"
     "14,39,38"},
    {"H40+2-19",
     "36,15,30,32,33,24,23,25,5,31,12,38,26,13,8,28,40,9,6,4,22,20,1,11,27,2,34,14,16,18,17,19,21,3,37,10,35,"
     "7,29,39"},
    {"H40+2-20",
     "5,39,11,37,4,12,20,10,34,9,15,7,17,38,32,33,1,2,31,27,40,24,16,28,18,21,35,6,30,14,22,23,19,3,13,36,8,"
     "25,26,29"},
    {"H30+3-1", "23,9,29,16,12,17,4,24,26,1,25,3,2,15,14,21,22,8,10,27,18,28,19,20,13,11,7,6,30,5"},
    {"H30+3-2", "15,12,10,4,2,3,1,30,14,13,21,20,24,6,7,19,25,16,29,28,5,8,9,27,11,26,18,17,23,22"},
    {"H40+3-1",
     "31,16,4,28,35,34,30,29,6,39,7,36,37,1,2,20,24,33,27,15,14,5,19,32,21,22,3,10,12,11,13,17,9,18,38,23,26,"
     "25,8,40"},
};

std::vector<Stack> HardStacks() {
  std::vector<Stack> out;
  for (const HardStack& h : kHardStacks) {
    Stack s{h.name, {}};
    for (const char* p = h.values; *p != '\0';) {
      char* end = nullptr;
      s.values.push_back(static_cast<int>(strtol(p, &end, 10)));
      p = *end == ',' ? end + 1 : end;
    }
    out.push_back(s);
  }
  return out;
}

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

// The optimal solve alone on a set: nodes, time, rate, the last round's
// share; for the hard set, each stack's optimum is checked against its name.
bool SolveSection(const char* title, const std::vector<Stack>& stacks) {
  uint64_t nodes = 0, last_nodes = 0;
  double ms = 0, last_ms = 0;
  bool ok = true;
  for (const Stack& s : stacks) {
    WorkUnit unit = MakeUnit(s.values);
    const int h0 = BreakpointCount(unit.Permutation, unit.Size);
    OptimalResult r = SolveOptimal(unit, 0);
    const char* plus = strchr(s.name.c_str(), '+');
    if (r.length < 0 || r.rounds.empty() || (plus != nullptr && r.length - h0 != atoi(plus + 1))) {
      fprintf(stderr, "optimalbench: %s: optimum %d, breakpoints %d\n", s.name.c_str(), r.length, h0);
      ok = false;
      continue;
    }
    nodes += r.nodes;
    ms += r.ms;
    last_nodes += r.rounds.back().nodes;
    last_ms += r.rounds.back().ms;
  }
  printf(
      "%-30s %3zu stacks %12llu nodes %9.1f ms %7.2f Mnodes/s, last rounds %4.1f %% of the nodes, %4.1f %% "
      "of the time\n",
      title, stacks.size(), static_cast<unsigned long long>(nodes), ms, ms > 0 ? nodes / ms / 1000.0 : 0.0,
      nodes > 0 ? 100.0 * last_nodes / nodes : 0.0, ms > 0 ? 100.0 * last_ms / ms : 0.0);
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
  bool paths = true, solve_only = false, random_set = true, hard_set = true;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    if (strcmp(argv[i], "--no-paths") == 0) {
      paths = false;
    } else if (strcmp(argv[i], "--solve-only") == 0 || strcmp(argv[i], "--solve-only=random") == 0 ||
               strcmp(argv[i], "--solve-only=hard") == 0) {
      solve_only = true;
      random_set = strcmp(argv[i], "--solve-only=hard") != 0;
      hard_set = strcmp(argv[i], "--solve-only=random") != 0;
    } else if (strncmp(argv[i], "--threads=", 10) == 0 && argv[i][10] >= '0' && argv[i][10] <= '9') {
      SetSearchThreads(atoi(argv[i] + 10));
    } else if (strncmp(argv[i], "--path=", 7) == 0 && FindSearchEngine(argv[i] + 7) != nullptr &&
               FindSearchEngine(argv[i] + 7)->search == StartFastSearch) {
      ChooseFastPath(FindSearchEngine(argv[i] + 7)->path);
    } else if (positional == 0 && (per_size = strtol(argv[i], &end, 10)) >= 1 && per_size <= 100 &&
               *end == '\0') {
      ++positional;
    } else if (positional == 1 && (seed = strtoull(argv[i], &end, 10), *end == '\0') && argv[i][0] != '\0') {
      ++positional;
    } else {
      fputs(
          "usage: optimalbench [stacks-per-size=6 (1 to 100)] [seed=20261222] [--no-paths] [--solve-only]\n",
          stderr);
      return 2;
    }
  }
  std::vector<Stack> stacks = MakeStacks(static_cast<int>(per_size), seed);
  if (solve_only) {
    printf("The optimal solve on path %s, %d threads\n", FastPathName(EffectiveFastPath()), SearchThreads());
    bool ok = !random_set || SolveSection("random stacks of 30 to 60", stacks);
    ok = (!hard_set || SolveSection("hard stacks of 30 and 40", HardStacks())) && ok;
    return ok ? 0 : 1;
  }
  printf("%zu random stacks of 30 to 60 values (sizes 30, 35, ..., 60), seed %llu\n\n", stacks.size(), seed);
  bool ok = OptimalSection(stacks);
  ok = AutoSection(stacks) && ok;
  if (paths) ok = PathSection() && ok;
  return ok ? 0 : 1;
}
