// The search of one unit on several threads, side by side in one run:
//
//   1. units of 10^8 nodes and more (one without a solution, two with long
//      chains of them, one with a single one), each on 1, 2, 4, 8 and every usable
//      processor: wall time, computing time of all threads, the time the
//      summary reports (what one thread would have spent) and the
//      speed-up over one thread;
//   2. units per hour of a set of units: one process with every processor
//      against as many one-thread copies (processes) at once;
//
// each unit's lines checked equal to those of one thread.
//
//   parallelbench [--units=N]   (N copies' units: default the processor count)
//
// The solve --optimal comparison is optimalbench --solve-only --threads=N.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "search/benchsuite.h"
#include "search/parallel.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

std::vector<std::string> g_lines;
double g_summary_s = 0;  // the time the summary reports (what the unit is credited)
void Keep(const char* text) {
  std::string line = text;
  // The summary's time differs from run to run.
  size_t at = line.find(" nodes (");
  if (line.find(" solutions found in ") != std::string::npos && at != std::string::npos) {
    g_summary_s = atof(line.c_str() + at + 8) / 1000.0;
    line.resize(at);
  }
  g_lines.push_back(line);
}
void Drop(const char*) {}
void NoOverwrite() {}
const ReportSink kKeep = {Drop, Keep, Drop, Drop, NoOverwrite};

double CpuSeconds() {
  struct rusage r;
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

struct Run {
  double wall_s, cpu_s, summary_s;
  uint64_t nodes;
  std::vector<std::string> lines;
};

Run RunOn(const std::string& line, int threads) {
  SetSearchThreads(threads);
  g_lines.clear();
  const ReportSink* before = SetReportSink(&kKeep);
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  RunWorkUnit(line.c_str());
  Run r;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu_s = CpuSeconds() - cpu;
  r.summary_s = g_summary_s;
  r.nodes = Counters.NodeCount;
  r.lines = g_lines;
  SetReportSink(before);
  return r;
}

// A flip count at the optimum (a proof: no solution, no limit to lower),
// then loose flip counts: long chains of solutions, the first ones deep;
// last the first unit one flip above its optimum (one solution, late, then
// the proof: 2.2 * 10^9 nodes, a minute on one thread).
const char* const kBigUnits[] = {
    "WORK=706,r100,97,26,4,68,19,60,13,81,76,41,56,7,25,15,84,78,82,1,99,90,16,55,83,11,92,71,75,69,42,59"
    ",12,18,57,52,49,50,21,44,40,46,98,39,94,64,20,97,95,2,74,93,70,88,89,45,47,43,22,29,61,24,87,73,65,3"
    "4,48,37,86,6,8,32,58,53,35,85,3,27,28,36,10,80,79,72,62,30,17,9,23,67,38,63,77,54,96,51,91,31,33,66,"
    "5,100,14",
    "WORK=704,c76,80,15,41,61,59,16,40,7,66,34,65,20,44,27,45,72,29,37,62,9,30,75,14,28,22,68,2,76,12,51,11,"
    "56,"
    "48,1,32,10,67,33,8,70,58,69,23,63,39,43,52,54,47,50,49,71,25,26,42,21,24,4,19,38,5,35,13,73,55,18,17,3,"
    "6,57,"
    "31,53,60,74,46,36,64",
    "WORK=703,c72,78,7,6,1,15,26,69,5,31,46,29,54,45,22,8,55,67,70,52,21,66,47,25,33,34,2,49,58,65,35,40,23,"
    "42,"
    "13,30,11,39,17,51,44,41,18,3,50,37,43,19,57,10,63,14,71,53,59,36,62,4,24,72,20,38,61,9,64,28,56,60,27,"
    "68,12,"
    "32,48,16",
    "WORK=707,r100,98,26,4,68,19,60,13,81,76,41,56,7,25,15,84,78,82,1,99,90,16,55,83,11,92,71,75,69,42,59"
    ",12,18,57,52,49,50,21,44,40,46,98,39,94,64,20,97,95,2,74,93,70,88,89,45,47,43,22,29,61,24,87,73,65,3"
    "4,48,37,86,6,8,32,58,53,35,85,3,27,28,36,10,80,79,72,62,30,17,9,23,67,38,63,77,54,96,51,91,31,33,66,"
    "5,100,14",
};

bool BigUnits(int all) {
  printf("== Units of 10^8 nodes and more (%d processors usable)\n", all);
  printf("%-6s %7s %12s %9s %9s %10s %8s %10s\n", "unit", "threads", "nodes", "wall s", "cpu s", "summary s",
         "speed-up", "per thread");
  bool same = true;
  std::vector<int> counts = {1, 2, 4, 8, all};
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  for (const char* line : kBigUnits) {
    Run one;
    for (int threads : counts) {
      Run r = RunOn(line, threads);
      if (threads == 1) one = r;
      bool equal = r.lines == one.lines && r.nodes == one.nodes;
      same = same && equal;
      double speedup = one.wall_s / r.wall_s;
      printf("%-6s %7d %12llu %9.2f %9.2f %10.2f %8.2f %10.2f%s\n", Unit.ProblemName, threads,
             static_cast<unsigned long long>(r.nodes), r.wall_s, r.cpu_s, r.summary_s, speedup,
             speedup / threads, equal ? "" : "  LINES DIFFER");
      fflush(stdout);
    }
  }
  return same;
}

// The set of units for the throughput: seeded stacks of 64 values with a
// loose flip count, each some 10^7 nodes.
std::vector<std::string> ThroughputUnits(int count) {
  std::vector<std::string> units;
  SplitMix64 rng{20270103};
  for (int k = 0; k < count; ++k) {
    std::vector<int> p = RandomStack(64, &rng);
    std::string line = "WORK=" + std::to_string(900 + k) + ",t64," + std::to_string(68);
    for (int v : p) line += "," + std::to_string(v);
    units.push_back(line);
  }
  return units;
}

void Throughput(int all, int count) {
  std::vector<std::string> units = ThroughputUnits(count);
  printf("\n== %d units: one process on %d threads against %d one-thread copies at once\n", count, all, all);
  uint64_t nodes = 0;
  auto start = std::chrono::steady_clock::now();
  double cpu = CpuSeconds();
  for (const std::string& u : units) nodes += RunOn(u, all).nodes;
  double one_process = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double one_cpu = CpuSeconds() - cpu;
  // The copies: each a process of its own, taking every all-th unit.
  start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int c = 0; c < all; ++c) {
    pid_t pid = fork();
    if (pid == 0) {
      for (size_t i = static_cast<size_t>(c); i < units.size(); i += static_cast<size_t>(all))
        RunOn(units[i], 1);
      _exit(0);
    }
    children.push_back(pid);
  }
  double copies_cpu = 0;
  for (pid_t pid : children) {
    int status = 0;
    struct rusage r;
    wait4(pid, &status, 0, &r);
    copies_cpu += static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                  static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  }
  double copies = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%-34s %9s %9s %12s\n", "", "wall s", "cpu s", "units/hour");
  printf("%-34s %9.2f %9.2f %12.0f\n", "one process, every processor", one_process, one_cpu,
         3600.0 * count / one_process);
  printf("%-34s %9.2f %9.2f %12.0f\n", "one-thread copies", copies, copies_cpu, 3600.0 * count / copies);
  printf("(%llu nodes in all; one process / copies: %.2f of the units per hour)\n",
         static_cast<unsigned long long>(nodes), copies / one_process);
}

}  // namespace

int main(int argc, char** argv) {
  int all = UsableProcessors();
  int count = all;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--units=", 8) == 0) {
      count = atoi(argv[i] + 8);
    } else {
      fprintf(stderr, "usage: parallelbench [--units=N]\n");
      return 2;
    }
  }
  if (count < 1) count = 1;
  bool same = BigUnits(all);
  Throughput(all, count);
  if (!same) {
    fprintf(stderr, "parallelbench: lines differ between thread counts\n");
    return 1;
  }
  return 0;
}
