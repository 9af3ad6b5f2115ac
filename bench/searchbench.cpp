// Runs the benchmark suite with the plain array search, the linked reference
// search and the fast search, one after the other in one process, and prints
// their rates side by side. The last line is the suite's node total.
//
//   searchbench [plain|reference|fast|fast-avx2|fast-sse2|fast-portable|fast-scalar ...]
//
// With no names it runs plain, reference and fast. The fast-* names pin the
// fast search to one instruction set path (a path the processor lacks falls
// back to the next one below it).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engines.h"
#include "search/benchsuite.h"
#include "search/search.h"

int main(int argc, char** argv) {
  std::vector<const Engine*> chosen;
  for (int i = 1; i < argc; ++i) {
    const Engine* found = nullptr;
    for (const Engine& e : kEngines)
      if (strcmp(argv[i], e.name) == 0) found = &e;
    if (!found) {
      fprintf(
          stderr,
          "usage: searchbench [plain|reference|fast|fast-avx2|fast-sse2|fast-portable|fast-scalar ...]\n");
      return 2;
    }
    chosen.push_back(found);
  }
  if (chosen.empty()) chosen = {&kEngines[1], &kEngines[0], &kEngines[2]};  // plain, reference, fast

  std::vector<BenchTotals> totals;
  for (const Engine* e : chosen) {
    ChooseFastPath(e->path);
    totals.push_back(RunBenchSuite(e->search, e->name, stdout, nullptr));
  }
  ChooseFastPath(FastPath::kBest);
  bool same = true;
  for (const BenchTotals& t : totals) same = same && t.nodes == totals[0].nodes;
  if (chosen.size() > 1) {
    for (size_t i = 1; i < chosen.size(); ++i)
      printf("%s / %s: %.2f times the nodes per second\n", chosen[i]->name, chosen[0]->name,
             totals[0].ms / totals[i].ms);
  }
  if (!same) {
    fprintf(stderr, "node totals differ between the searches\n");
    return 1;
  }
  printf("%llu\n", static_cast<unsigned long long>(totals[0].nodes));
  return 0;
}
