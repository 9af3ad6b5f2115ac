// revstack-boinc: the search as a BOINC application. It computes the work
// lines of the logical file "in" one after the other and writes their
// canonical result lines to the logical file "out", so that two hosts'
// results of one unit compare byte for byte. Log lines go to standard error
// (stderr.txt in the slot folder).
//
// Checkpoints go to CHECKPOINT.TXT in the slot folder whenever the client's
// period has passed; a task that was stopped or killed goes on from there and
// writes exactly the lines of an uninterrupted run. Suspend, resume and quit
// are the BOINC runtime's own (its timer thread), as is the end: boinc_finish
// with 0, or with the code of a work line the search refuses.
#include <boinc/boinc_api.h>
#include <boinc/error_numbers.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boinc/fraction.h"
#include "boinc/resultfile.h"
#include "files/checkpoint.h"
#include "search/workunit.h"
#include "tools/canonical.h"
#include "tools/commands.h"
#include "view/frontend.h"

namespace {

// The end of a task whose search found a fault in itself.
constexpr int kInternalError = 99;

struct Task {
  std::vector<std::string> work;  // the lines of "in"
  std::string out_path;
  ResultSoFar result;
  size_t unit = 0;  // the line being computed
  WorkUnit parsed{};
};
Task g_task;

void LogToStderr(int what, const char* line) {
  if (what == kLogScroll) fputs(line, stderr);
}
FrontEnd g_front_end{};

void Log(const char* text) { fputs(text, stderr); }

double Fraction(double within_unit) {
  return (static_cast<double>(g_task.unit) + within_unit) / static_cast<double>(g_task.work.size());
}

// The result file is written whole, never cut by a quit halfway.
void SaveResult() {
  boinc_begin_critical_section();
  if (!WriteResult(g_task.out_path, g_task.result)) {
    fprintf(stderr, "Cannot write %s\n", g_task.out_path.c_str());
    boinc_finish(ERR_WRITE);
  }
  boinc_end_critical_section();
}

void AddLine(const char* text) {
  const std::string line = text;
  g_task.result.lines.push_back(line);
  if (IsSummaryLine(line)) {
    ++g_task.result.units_done;
    g_task.result.open_lines = 0;
  } else {
    ++g_task.result.open_lines;
  }
  SaveResult();
}

// On the worker thread, inside the search, at most about once a second.
void AtPoint(const SearchPoint& point) {
  boinc_fraction_done(Fraction(SearchFraction(g_task.parsed, point)));
  if (boinc_time_to_checkpoint() == 0) return;
  SaveCheckpoint(g_task.work[g_task.unit].c_str(), point);
  boinc_checkpoint_completed();
}

// The BOINC runtime's timer thread calls this once a second.
void EverySecond() { AskForCheckpoint(); }

// Where the task goes on: the first unit without its summary in "out", from
// the checkpoint when it is one of that unit that "out" agrees with.
bool FindResumePoint(SearchPoint* point) {
  std::string saved;
  const CheckpointState state = LoadCheckpoint(&saved, point);
  if (state == CheckpointState::kNone) return false;
  if (state == CheckpointState::kFound && g_task.unit < g_task.work.size() &&
      saved == g_task.work[g_task.unit] && CanonicalResumeFits(saved.c_str(), *point) &&
      static_cast<size_t>(point->SolutionCount) <= g_task.result.open_lines) {
    return true;
  }
  Log(state == CheckpointState::kDamaged
          ? "The checkpoint is damaged; the unit is computed from its start\n"
          : "The checkpoint is not one of this unit; it is computed from its start\n");
  RemoveCheckpoint();
  return false;
}

int Run() {
  std::string in_path;
  boinc_resolve_filename_s("in", in_path);
  boinc_resolve_filename_s("out", g_task.out_path);
  if (!ReadWorkLines(in_path, &g_task.work)) {
    fprintf(stderr, "Cannot read the work file %s\n", in_path.c_str());
    return ERR_FOPEN;
  }
  if (g_task.work.empty()) {
    Log("The work file holds no work line\n");
    return 1;
  }
  g_task.result = ReadResultSoFar(g_task.out_path);
  g_task.unit = g_task.result.units_done;
  SearchPoint point{};
  const bool resume = FindResumePoint(&point);
  CutOpenUnit(&g_task.result, resume ? static_cast<size_t>(point.SolutionCount) : 0);
  boinc_register_timer_callback(EverySecond);
  const CanonicalCalls calls = {AddLine, Log};
  for (bool first = true; g_task.unit < g_task.work.size(); ++g_task.unit, first = false) {
    const char* line = g_task.work[g_task.unit].c_str();
    const SearchPoint* from = first && resume ? &point : nullptr;
    ParseWorkLine(line, &g_task.parsed);
    // A task that goes on tells at once how far its checkpoint had come.
    boinc_fraction_done(Fraction(from != nullptr ? SearchFraction(g_task.parsed, *from) : 0.0));
    const int code = RunCanonicalUnit(line, calls, from, AtPoint);
    if (code != 0) {
      fprintf(stderr, "Fatal error %d: %s\nRefused work line: %s\n", code, WorkLineErrorText(code), line);
      return code;
    }
    // A search that stopped itself (an internal fault it found) gave no
    // summary: the task fails rather than report the unit done.
    if (g_task.result.units_done != g_task.unit + 1) {
      fprintf(stderr, "The search of %s ended without its summary\n", line);
      return kInternalError;
    }
    boinc_begin_critical_section();
    RemoveCheckpoint();
    boinc_end_critical_section();
  }
  boinc_fraction_done(1.0);
  return 0;
}

}  // namespace

int main() {
  const int init = boinc_init();
  if (init != 0) {
    fprintf(stderr, "boinc_init failed: %d\n", init);
    return init;
  }
  g_front_end.log_line = LogToStderr;
  InstallFrontEnd(&g_front_end);
  const int status = Run();
  boinc_finish(status);
  return status;
}
