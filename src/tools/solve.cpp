// revstack-tool solve: runs work lines and prints the lines the program would
// show in its log, writing no file. Lines come from the arguments, or one per
// line from standard input.
//
//   solve [--threads=N] [--reference] [WORK-line ...]
//   solve [--threads=N] --optimal [--json] [WORK-line ...]
//   solve [--threads=N] --canonical [WORK-line ...]
//
// --threads=N searches each unit on N threads (0, the default: every
// processor this program may use), with the lines of one thread.
// --optimal finds and proves a shortest solution of each stack with rounds of
// the fast search at rising flip counts; a flip count in the line other than 0
// only caps the rounds. --json prints one object per line and stack instead.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "search/optimal.h"
#include "search/parallel.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"
#include "tools/canonical.h"
#include "tools/commands.h"

namespace {

void Show(const char* text) { fputs(text, stdout); }
void Drop(const char*) {}
void NoOverwrite() {}
const ReportSink kSolveSink = {Show, Show, Drop, Drop, NoOverwrite};

enum class Mode { kRun, kOptimal, kOptimalJson, kCanonical };

void PrintLine(const char* text) { fputs(text, stdout); }
void DropLine(const char*) {}

// What revstack-boinc writes to its result file for the line.
int SolveCanonical(const char* line) {
  const CanonicalCalls calls = {PrintLine, DropLine};
  const int code = RunCanonicalUnit(line, calls, nullptr, nullptr, true);
  fflush(stdout);
  if (code != 0) fprintf(stderr, "Fatal error %d: %s\n", code, WorkLineErrorText(code));
  return code != 0 ? 1 : 0;
}

// Returns 1 when the line was malformed.
int Solve(const char* line, SearchFunction search) {
  SetReportSink(&kSolveSink);
  int code = RunWorkUnitWith(line, search);
  SetReportSink(nullptr);
  if (code != 0) printf("Fatal error %d: %s\n", code, WorkLineErrorText(code));
  fflush(stdout);
  return code != 0 ? 1 : 0;
}

// Returns 1 when the line was malformed or no solution lies below its cap.
int SolveShortest(const char* line, bool json) {
  WorkUnit unit{};
  int code = ParseWorkLine(line, &unit);
  if (code != 0) {
    if (json)
      printf("%s\n", nlohmann::json{{"error", code}, {"message", WorkLineErrorText(code)}, {"line", line}}
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                         .c_str());
    else
      printf("Fatal error %d: %s\n", code, WorkLineErrorText(code));
    fflush(stdout);
    return 1;
  }
  if (!json) {
    printf("Problem (%s,%d)\n", unit.ProblemName, unit.FlipCount);
    fflush(stdout);
  }
  // Each round's line as it ends, so that a long solve shows its progress
  // and a cut-off one keeps the rounds it finished.
  auto show_round = [json](const OptimalRound& round) {
    if (json) return;
    printf("Round at %d: %" PRIu64 " nodes (%.1f ms)%s\n", round.flip_count, round.nodes, round.ms,
           round.solved ? ", solved" : "");
    fflush(stdout);
  };
  OptimalResult r = SolveOptimal(unit, unit.FlipCount, 0, show_round);
  if (json) {
    nlohmann::json out;
    out["name"] = unit.ProblemName;
    out["length"] = r.length >= 0 ? nlohmann::json(r.length) : nlohmann::json(nullptr);
    out["flips"] = r.length >= 0 ? nlohmann::json(r.flips) : nlohmann::json(nullptr);
    out["nodes"] = r.nodes;
    out["ms"] = static_cast<int64_t>(r.ms + 0.5);
    // A name is any bytes but a comma; invalid UTF-8 is replaced, not fatal.
    printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    if (r.length >= 0) {
      printf(">(%d,%s)", r.length, unit.ProblemName);
      for (int k : r.flips) printf(" %d", k);
      printf("\nOptimum of %s: %d flips in %" PRIu64 " nodes (%.1f ms)\n", unit.ProblemName, r.length,
             r.nodes, r.ms);
    } else {
      printf("No solution of %s below %d flips (%" PRIu64 " nodes, %.1f ms)\n", unit.ProblemName,
             unit.FlipCount > 0 && unit.FlipCount <= kMaxFlipCount ? unit.FlipCount : kMaxFlipCount + 1,
             r.nodes, r.ms);
    }
  }
  fflush(stdout);
  return r.length >= 0 ? 0 : 1;
}

int SolveOne(const char* line, Mode mode, SearchFunction search) {
  if (mode == Mode::kRun) return Solve(line, search);
  if (mode == Mode::kCanonical) return SolveCanonical(line);
  return SolveShortest(line, mode == Mode::kOptimalJson);
}

void ParallelReference(Searcher& s) { StartParallelSearch(s, StartSearch, SearchThreads()); }

}  // namespace

int SolveCommand(int argc, char** argv) {
  SearchFunction search = StartUnitSearch;
  bool optimal = false, json = false, canonical = false;
  int threads = 0;
  std::vector<std::string> lines;
  std::string text;
  for (OptionReader options(argc, argv); !options.Done();) {
    if (options.Value("--threads", &text)) {
      if (!ReadThreadCount(text.c_str(), &threads))
        return UsageError("solve", "bad thread count '" + text + "'");
    } else if (options.Flag("--reference")) {
      search = ParallelReference;
    } else if (options.Flag("--optimal")) {
      optimal = true;
    } else if (options.Flag("--json")) {
      json = true;
    } else if (options.Flag("--canonical")) {
      canonical = true;
    } else if (!options.Failed() && !options.IsOption()) {
      lines.push_back(options.Operand());
    } else {
      return UsageError("solve", ArgumentProblem(options));
    }
  }
  SetSearchThreads(threads);
  if (json && !optimal) return UsageError("solve", "--json needs --optimal");
  if (optimal && search == ParallelReference)
    return UsageError("solve", "--optimal runs the fast search, not --reference");
  if (canonical && (optimal || json || search == ParallelReference))
    return UsageError("solve", "--canonical takes no other option");
  Mode mode = canonical  ? Mode::kCanonical
              : !optimal ? Mode::kRun
              : json     ? Mode::kOptimalJson
                         : Mode::kOptimal;
  int failed = 0;
  // revstack-boinc ends its task at the first line it refuses; so does the
  // canonical print of the same lines.
  const auto go_on = [&] { return failed == 0 || mode != Mode::kCanonical; };
  if (!lines.empty()) {
    for (size_t i = 0; i < lines.size() && go_on(); ++i) failed |= SolveOne(lines[i].c_str(), mode, search);
  } else {
    std::string line;
    int ch;
    bool more = true;
    while (more && go_on()) {
      line.clear();
      while ((ch = getchar()) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
      more = ch != EOF;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) failed |= SolveOne(line.c_str(), mode, search);
    }
  }
  return failed;
}
