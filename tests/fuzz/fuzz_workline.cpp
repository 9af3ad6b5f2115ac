// The work-line parser, and whole units run on tiny stacks by the reference
// search and by every path of the fast search: they must agree line for line
// (solutions, results, progress and summary) and in the node count.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzzfolder.h"
#include "fuzz/support/searchrun.h"
#include "search/engines.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

// Stacks this small keep every search quick; the node limit bounds the rest.
constexpr int kMaxRunSize = 10;
constexpr uint64_t kStopAt = 3000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("workline", argc, argv);
  KeepReportLines(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A line never holds a NUL: the text ends at the first one.
  std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

  WorkUnit unit{};
  const int code = ParseWorkLine(line.c_str(), &unit);
  FUZZ_CHECK(code >= 0 && code <= 7, line);
  if (code == 0) {
    FUZZ_CHECK(unit.Size >= 0 && unit.Size <= kMaxValues, line);
    // Digits past 32 bits wrap (even below 0); only the upper bound is kept.
    FUZZ_CHECK(unit.FlipCount <= kMaxFlipCount, line);
    FUZZ_CHECK(strnlen(unit.ProblemName, sizeof unit.ProblemName) <= static_cast<size_t>(kMaxNameChars),
               line);
    std::vector<bool> seen(static_cast<size_t>(unit.Size) + 1, false);
    for (int i = 0; i < unit.Size; ++i) {
      const int32_t v = unit.Permutation[i];
      FUZZ_CHECK(v >= 1 && v <= unit.Size && !seen[static_cast<size_t>(v)], line);
      seen[static_cast<size_t>(v)] = true;
    }
  }
  if (code != 0 || unit.Size > kMaxRunSize) {
    // A line the search cannot take is refused before anything is reported.
    if (code != 0) {
      const SearchRun refused = RunEngine(line, kReferenceEngine, 0, 0);
      FUZZ_CHECK(refused.code == code && refused.lines.empty() && refused.nodes == 0, DescribeRun(refused));
    }
    return 0;
  }

  // Most inputs stop the search at a node; the others ask for a progress
  // report early on and run to the end (the stacks are small enough).
  const bool stop = line.size() % 2 == 0 || unit.Size > 8;
  const uint64_t at = stop ? kStopAt : 1 + line.size() % 7;
  const uint32_t bits = stop ? kSearchStop : kSearchProgress;

  const SearchRun reference = RunEngine(line, kReferenceEngine, at, bits);
  FUZZ_CHECK(reference.code == 0, DescribeRun(reference));
  // Every other search of the table: the fast search on each of its paths.
  for (const SearchEngine& f : kSearchEngines) {
    if (f.search == StartSearch) continue;
    const SearchRun other = RunEngine(line, f, at, bits);
    if (other.code != reference.code || other.nodes != reference.nodes || other.lines != reference.lines ||
        other.Stopped() != reference.Stopped()) {
      FuzzFail(f.name, "line " + line + "\nreference:\n" + DescribeRun(reference) + f.name + ":\n" +
                           DescribeRun(other));
    }
  }
  return 0;
}
