// revstack-tool bench: runs the fixed benchmark suite and prints nodes, time
// and rate per size and in total; the last line is the suite's node total,
// the search's signature.
//
//   bench [fast|reference|fast-avx2|fast-sse2|fast-portable|fast-scalar|fast-avx512 ...]
//   (default: fast, the search the program runs). Each fast search's first
//   line names the instruction set it runs on; for "fast", the one measured
//   fastest here, with the measurement.
#include <cstdio>
#include <string>
#include <vector>

#include "search/benchsuite.h"
#include "search/engines.h"
#include "search/parallel.h"
#include "search/search.h"
#include "tools/commands.h"

namespace {

// "fast       path AVX2, measured fastest here (AVX-512 VBMI 0.62 ms, AVX2
// 0.55 ms, SSE2 0.81 ms)", or "fast-sse2  path SSE2".
void PrintFastPath(const char* name, FastPath path) {
  printf("%-10s path %s", name, FastPathName(EffectiveFastPath()));
  const std::vector<FastPathTime> times = FastPathTimes();
  if (path == FastPath::kBest && times.size() > 1) {
    printf(", measured fastest here (");
    for (size_t i = 0; i < times.size(); ++i)
      printf("%s%s %.2f ms", i > 0 ? ", " : "", FastPathName(times[i].path), times[i].ms);
    printf(")");
  }
  printf("\n");
}

}  // namespace

namespace {

// The search being measured, on the threads asked for.
SearchFunction g_search;
int g_threads = 1;
void OnThreads(Searcher& s) { StartParallelSearch(s, g_search, g_threads); }

}  // namespace

int BenchCommand(int argc, char** argv) {
  std::vector<const SearchEngine*> chosen;
  std::string text;
  for (OptionReader options(argc, argv); !options.Done();) {
    if (options.Value("--threads", &text)) {
      int threads = 0;
      if (!ReadThreadCount(text.c_str(), &threads))
        return UsageError("bench", "bad thread count '" + text + "'");
      SetSearchThreads(threads);
      g_threads = SearchThreads();
      continue;
    }
    if (options.Failed() || options.IsOption()) return UsageError("bench", ArgumentProblem(options));
    const std::string name = options.Operand();
    const SearchEngine* found = FindSearchEngine(name.c_str());
    if (!found) return UsageError("bench", "unknown search '" + name + "'");
    chosen.push_back(found);
  }
  if (chosen.empty()) chosen.push_back(FindSearchEngine("fast"));
  uint64_t nodes = 0;
  bool same = true;
  for (size_t i = 0; i < chosen.size(); ++i) {
    ChooseFastPath(chosen[i]->path);
    if (chosen[i]->search == StartFastSearch) PrintFastPath(chosen[i]->name, chosen[i]->path);
    g_search = chosen[i]->search;
    BenchTotals t = RunBenchSuite(OnThreads, chosen[i]->name, stdout, nullptr);
    ChooseFastPath(FastPath::kBest);
    if (i > 0 && t.nodes != nodes) same = false;
    nodes = t.nodes;
  }
  if (!same) {
    fprintf(stderr, "node totals differ between the searches\n");
    return 1;
  }
  printf("%llu\n", static_cast<unsigned long long>(nodes));
  return 0;
}
