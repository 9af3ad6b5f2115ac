// The work-line parser, and whole units run on tiny stacks by the reference
// search and by every path of the fast search: they must agree line for line
// (solutions, results, progress and summary) and in the node count.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzzfolder.h"
#include "search/engines.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

std::vector<std::string> g_lines;

void Keep(const char* where, const char* text) { g_lines.push_back(std::string(where) + ":" + text); }
void KeepPrint(const char* text) { Keep("print", text); }
void KeepRecord(const char* text) { Keep("record", text); }
void KeepOutbox(const char* text) { Keep("outbox", text); }
void KeepTitle(const char* text) { Keep("title", text); }
void KeepOverwrite() { g_lines.push_back("overwrite"); }
const ReportSink kSink = {KeepPrint, KeepRecord, KeepOutbox, KeepTitle, KeepOverwrite};

// Stacks this small keep every search quick; the node limit bounds the rest.
constexpr int kMaxRunSize = 10;
constexpr uint64_t kStopAt = 3000;

struct Run {
  int code;
  uint64_t nodes;
  uint32_t control;
  std::vector<std::string> lines;
};

Run RunWith(const std::string& line, void (*search)(), uint64_t trigger_at, uint32_t bits) {
  ResetWorkUnit();
  ResetSearch();
  SetNodeTrigger(trigger_at, bits);
  g_lines.clear();
  Run run;
  run.code = RunWorkUnitWith(line.c_str(), search);
  run.nodes = NodeCount;
  run.control = SearchControl.load();
  run.lines = g_lines;
  SetNodeTrigger(0, 0);
  return run;
}

std::string Describe(const Run& r) {
  std::string s = "code " + std::to_string(r.code) + ", " + std::to_string(r.nodes) + " nodes, control " +
                  std::to_string(r.control) + "\n";
  for (const std::string& l : r.lines) s += "  " + l + (l.empty() || l.back() != '\n' ? "\n" : "");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("workline", argc, argv);
  SetReportSink(&kSink);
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
      Run refused = RunWith(line, StartSearch, 0, 0);
      FUZZ_CHECK(refused.code == code && refused.lines.empty() && refused.nodes == 0, Describe(refused));
    }
    return 0;
  }

  // Most inputs stop the search at a node; the others ask for a progress
  // report early on and run to the end (the stacks are small enough).
  const bool stop = line.size() % 2 == 0 || unit.Size > 8;
  const uint64_t at = stop ? kStopAt : 1 + line.size() % 7;
  const uint32_t bits = stop ? kSearchStop : kSearchProgress;

  const Run reference = RunWith(line, StartSearch, at, bits);
  FUZZ_CHECK(reference.code == 0, Describe(reference));
  // Every other search of the table: the fast search on each of its paths.
  for (size_t i = 0; i < kSearchEngineCount; ++i) {
    const SearchEngine& f = kSearchEngines[i];
    if (f.search == StartSearch) continue;
    ChooseFastPath(f.path);
    const Run other = RunWith(line, f.search, at, bits);
    if (other.code != reference.code || other.nodes != reference.nodes || other.lines != reference.lines ||
        (other.control & kSearchStop) != (reference.control & kSearchStop)) {
      FuzzFail(f.name,
               "line " + line + "\nreference:\n" + Describe(reference) + f.name + ":\n" + Describe(other));
    }
  }
  ChooseFastPath(FastPath::kBest);
  return 0;
}
