#include "search/workunit.h"

#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "search/checkpoint.h"
#include "search/parallel.h"
#include "search/reports.h"
#include "search/search.h"
#include "util/digits.h"

std::atomic<uint32_t> SearchControl{0};
WorkUnit Unit;
RunCounters Counters;

namespace {

// Reads the digits at *p (wrapping at 32 bits) and moves *p past them.
int32_t TakeNumber(const char** p) { return ReadNumber(*p, p); }

bool IsPermutation(const int32_t* values, int size) {
  bool seen[kMaxValues + 1] = {};
  for (int i = 0; i < size; ++i) {
    int32_t v = values[i];
    if (v < 1 || v > size || seen[v]) return false;
    seen[v] = true;
  }
  return true;
}

}  // namespace

int ParseWorkLine(const char* line, WorkUnit* unit) {
  if (strncmp(line, "WORK=", 5) != 0) return 1;
  const char* p = line + 5;
  unit->WorkNumber = TakeNumber(&p);
  if (*p != ',') return 2;
  ++p;
  int len = 0;
  while (p[len] != ',' && p[len] != '\0') {
    if (len == kMaxNameChars) return 3;
    ++len;
  }
  if (p[len] != ',') return 3;
  memcpy(unit->ProblemName, p, static_cast<size_t>(len));
  unit->ProblemName[len] = '\0';
  p += len + 1;
  unit->FlipCount = TakeNumber(&p);
  int i = 0;
  while (i < kMaxValues) {
    if (*p == '\0') break;
    if (*p != ',') return 5;
    ++p;
    unit->Permutation[i++] = TakeNumber(&p);
  }
  unit->Size = i;
  if (*p != '\0') return 6;
  if (!IsPermutation(unit->Permutation, unit->Size)) return 4;
  if (unit->FlipCount > kMaxFlipCount) return 7;
  return 0;
}

int RunWorkUnitOn(Searcher& searcher, const char* line, SearchFunction search) {
  int code = ParseWorkLine(line, &Unit);
  if (code != 0) return code;
  // The fast search's path is measured (once per process, a few
  // milliseconds) before the unit's clock starts and its first line goes
  // out, so that neither counts it.
  EffectiveFastPath();
  ReportTitle();
  searcher.unit = &Unit;
  ResumeStart start = BeginResume(searcher);
  const SearchPoint* resume = searcher.resume;
  // A resumed unit counts its time over every run.
  Counters.StartTick = TickCount() - (resume ? resume->milliseconds : 0u);
  SearchControl.store(0);
  CheckpointWanted.store(0);
  Counters.SolutionCount = resume ? resume->SolutionCount : 0;
  Counters.NodeCount = 0;
  ReportProblem();
  if (start == ResumeStart::kResumed) ReportResumed(resume->NodeCount);
  if (start == ResumeStart::kRefused) ReportResumeRefused();
  search(searcher);
  searcher.resume = nullptr;
  Counters.NodeCount = searcher.NodeCount;
  if (SearchControl.load() & kSearchStop) return 0;
  ReportSummary();
  return 0;
}

int RunWorkUnitWith(const char* line, SearchFunction search) {
  auto searcher = std::make_unique<Searcher>();
  return RunWorkUnitOn(*searcher, line, search);
}

int RunWorkUnit(const char* line) { return RunWorkUnitWith(line, StartUnitSearch); }

void ResetWorkUnit() {
  Unit = WorkUnit{};
  Counters = RunCounters{};
  SearchControl.store(0);
}
