// revstack-tool bench: runs the fixed benchmark suite and prints nodes, time
// and rate per size and in total; the last line is the suite's node total,
// the search's signature.
//
//   bench [fast|reference|fast-avx2|fast-sse2|fast-portable|fast-scalar ...]
//   (default: fast, the search the program runs)
#include <cstdio>
#include <vector>

#include "search/benchsuite.h"
#include "search/engines.h"
#include "search/search.h"
#include "tools/commands.h"

int BenchCommand(int argc, char** argv) {
  std::vector<const SearchEngine*> chosen;
  for (int i = 0; i < argc; ++i) {
    const SearchEngine* found = FindSearchEngine(argv[i]);
    if (!found) {
      fputs(ToolUsage("bench"), stderr);
      return 2;
    }
    chosen.push_back(found);
  }
  if (chosen.empty()) chosen.push_back(FindSearchEngine("fast"));
  uint64_t nodes = 0;
  bool same = true;
  for (size_t i = 0; i < chosen.size(); ++i) {
    ChooseFastPath(chosen[i]->path);
    BenchTotals t = RunBenchSuite(chosen[i]->search, chosen[i]->name, stdout, nullptr);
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
