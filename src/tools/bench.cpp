// revstack-tool bench: runs the fixed benchmark suite and prints nodes, time
// and rate per size and in total; the last line is the suite's node total,
// the search's signature.
//
//   bench [fast|reference ...]   (default: fast, the search the program runs)
#include <cstdio>
#include <cstring>
#include <vector>

#include "search/benchsuite.h"
#include "search/search.h"
#include "tools/commands.h"

int BenchCommand(int argc, char** argv) {
  struct Engine {
    const char* name;
    SearchFunction search;
  };
  static const Engine kEngines[] = {{"fast", StartFastSearch}, {"reference", StartSearch}};
  std::vector<const Engine*> chosen;
  for (int i = 0; i < argc; ++i) {
    const Engine* found = nullptr;
    for (const Engine& e : kEngines)
      if (strcmp(argv[i], e.name) == 0) found = &e;
    if (!found) {
      fputs(ToolUsage("bench"), stderr);
      return 2;
    }
    chosen.push_back(found);
  }
  if (chosen.empty()) chosen.push_back(&kEngines[0]);
  uint64_t nodes = 0;
  bool same = true;
  for (size_t i = 0; i < chosen.size(); ++i) {
    BenchTotals t = RunBenchSuite(chosen[i]->search, chosen[i]->name, stdout, nullptr);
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
