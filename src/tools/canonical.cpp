#include "tools/canonical.h"

#include <cstring>

#include "search/parallel.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

// The sink's functions take no context: the calls of the running unit.
const CanonicalCalls* g_calls = nullptr;

void Drop(const char*) {}
void NoOverwrite() {}
void Log(const char* text) { g_calls->log(text); }
void Out(const char* text) { g_calls->line(CanonicalLine(text).c_str()); }
const ReportSink kCanonicalSink = {Drop, Log, Out, Drop, NoOverwrite};

// A BOINC task has one processor: the one-thread fast search. The parallel
// search (StartUnitSearch, on SearchThreads() threads) gives the same lines.
constexpr SearchFunction kTaskSearch = StartFastSearch;

}  // namespace

std::string CanonicalLine(const char* outbox_line) {
  std::string line = outbox_line;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (IsSummaryLine(line)) {
    const size_t open = line.rfind(" (");
    if (open != std::string::npos) line.erase(open);
  }
  line.push_back('\n');
  return line;
}

bool IsSummaryLine(const std::string& line) { return !line.empty() && line[0] >= '0' && line[0] <= '9'; }

int RunCanonicalUnit(const char* work_line, const CanonicalCalls& calls, const SearchPoint* resume,
                     CheckpointHook hook, bool on_search_threads) {
  g_calls = &calls;
  const ReportSink* before = SetReportSink(&kCanonicalSink);
  SetCheckpointHook(hook);
  if (resume != nullptr) SetResumePoint(*resume);
  const int code = RunWorkUnitWith(work_line, on_search_threads ? StartUnitSearch : kTaskSearch);
  SetCheckpointHook(nullptr);
  SetReportSink(before);
  g_calls = nullptr;
  return code;
}

void AskForCheckpoint() { CheckpointWanted.store(1, std::memory_order_relaxed); }

bool CanonicalResumeFits(const char* work_line, const SearchPoint& point) {
  WorkUnit unit{};
  return ParseWorkLine(work_line, &unit) == 0 && ResumePointFits(unit, point);
}
