// The cost of checkpoints: the benchmark suite run by the fast search, round
// after round, alternately with checkpoints off and with a checkpoint asked
// for every few seconds, each written to CHECKPOINT.TXT in a temporary folder
// as the worker writes it. Prints each pair of rounds side by side: the
// searching thread's processor time (which other processes on a busy machine
// disturb far less than the wall clock), the wall time, and the wall time
// spent writing checkpoints; then the medians of the ratios.
//
//   checkpointbench [seconds ...]   (default: 1 3)
//
// A round is several passes over the suite, long enough for a few
// checkpoints at the longest interval. The last line is the suite's node
// total, which checkpoints must not change.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "files/checkpoint.h"
#include "files/linefile.h"
#include "search/benchsuite.h"
#include "search/checkpoint.h"
#include "search/search.h"
#include "stats.h"

namespace {

constexpr int kPairs = 5;
constexpr double kRoundSeconds = 4.0;
constexpr double kRoundIntervals = 4.0;

std::atomic<int> g_written{0};
double g_writing_ms = 0;

void Save(const SearchPoint& point) {
  auto start = std::chrono::steady_clock::now();
  SaveCheckpoint("WORK=1,bench,1", point);
  g_writing_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ++g_written;
}

double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Round {
  double ms;      // wall
  double cpu_ms;  // the searching thread's
  double writing_ms;
  uint64_t nodes;
  int written;
};

// passes passes over the suite; with every_ms above 0, a thread asks for a
// checkpoint that often, as the ticker does.
Round RunRound(int passes, int every_ms) {
  std::atomic<bool> done{false};
  std::thread asker;
  g_written = 0;
  g_writing_ms = 0;
  SetCheckpointHook(every_ms > 0 ? Save : nullptr);
  if (every_ms > 0) {
    asker = std::thread([&] {
      auto next = std::chrono::steady_clock::now();
      while (!done.load()) {
        next += std::chrono::milliseconds(every_ms);
        while (!done.load() && std::chrono::steady_clock::now() < next)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done.load()) CheckpointWanted.store(1);
      }
    });
  }
  Round r{0, 0, 0, 0, 0};
  auto start = std::chrono::steady_clock::now();
  double cpu = ThreadCpuMs();
  for (int i = 0; i < passes; ++i) r.nodes += RunBenchSuite(StartFastSearch, "fast", nullptr, nullptr).nodes;
  r.cpu_ms = ThreadCpuMs() - cpu;
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.writing_ms = g_writing_ms;
  done = true;
  if (asker.joinable()) asker.join();
  SetCheckpointHook(nullptr);
  r.written = g_written.load();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> seconds;
  for (int i = 1; i < argc; ++i) {
    int s = atoi(argv[i]);
    if (s <= 0) {
      fprintf(stderr, "usage: checkpointbench [seconds ...]\n");
      return 2;
    }
    seconds.push_back(s);
  }
  if (seconds.empty()) seconds = {1, 3};

  char folder[] = "/tmp/checkpointbench.XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
    perror("checkpointbench: temporary folder");
    return 1;
  }
  // One pass tells how many make a round.
  Round probe = RunRound(1, 0);
  uint64_t suite = probe.nodes;
  printf("%.1f ms a pass of the suite\n", probe.ms);

  bool same = true;
  for (int every : seconds) {
    // Each round lasts some intervals, so that it holds a few checkpoints.
    double round_ms = std::max(kRoundSeconds, kRoundIntervals * every) * 1000.0;
    int passes = std::max(1, static_cast<int>(round_ms / probe.ms));
    printf("\ncheckpoints every %d s, %d passes of the suite a round\n", every, passes);
    printf("%-5s %10s %10s %8s %10s %10s %8s %8s %10s %8s\n", "pair", "off cpu", "on cpu", "cpu", "off wall",
           "on wall", "wall", "written", "writing", "share");
    std::vector<double> cpu_ratios, wall_ratios, shares;
    for (int pair = 1; pair <= kPairs; ++pair) {
      // The order alternates, so that a drift of the machine's speed does not
      // favour one side.
      Round off, on;
      if (pair % 2) {
        off = RunRound(passes, 0);
        on = RunRound(passes, every * 1000);
      } else {
        on = RunRound(passes, every * 1000);
        off = RunRound(passes, 0);
      }
      same = same && off.nodes == on.nodes && off.nodes == suite * static_cast<uint64_t>(passes);
      cpu_ratios.push_back(on.cpu_ms / off.cpu_ms);
      wall_ratios.push_back(on.ms / off.ms);
      shares.push_back(on.writing_ms / on.ms);
      printf("%-5d %10.1f %10.1f %8.4f %10.1f %10.1f %8.4f %8d %10.2f %7.3f%%\n", pair, off.cpu_ms, on.cpu_ms,
             cpu_ratios.back(), off.ms, on.ms, wall_ratios.back(), on.written, on.writing_ms,
             shares.back() * 100);
    }
    printf("median on/off: processor %.4f, wall %.4f; writing %.3f %% of the wall time\n", Median(cpu_ratios),
           Median(wall_ratios), Median(shares) * 100);
  }
  unlink(kCheckpointFile);
  std::string temp = std::string(kCheckpointFile) + ".NEW";
  unlink(temp.c_str());
  if (chdir("/") == 0) rmdir(folder);
  if (!same) {
    fprintf(stderr, "checkpoints changed the node total\n");
    return 1;
  }
  printf("%llu\n", static_cast<unsigned long long>(suite));
  return 0;
}
