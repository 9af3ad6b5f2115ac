#include "search/reports.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "search/replay.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

void DropText(const char*) {}
void DropOverwrite() {}

const ReportSink kNoSink = {DropText, DropText, DropText, DropText, DropOverwrite};

std::atomic<const ReportSink*> g_sink{&kNoSink};

const ReportSink& Sink() { return *g_sink.load(std::memory_order_relaxed); }

// The longest line: a header with a 99-character name, then 150 flips of at
// most " 100" each.
constexpr int kLineSize = 2048;

// Appends formatted text at *used, never past the buffer.
[[gnu::format(printf, 3, 4)]] void Append(char* buf, int* used, const char* format, ...) {
  if (*used >= kLineSize - 1) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf + *used, static_cast<size_t>(kLineSize - *used), format, args);
  va_end(args);
  if (n > 0) *used = std::min(kLineSize - 1, *used + n);
}

uint32_t ElapsedMs() { return TickCount() - Counters.StartTick; }

}  // namespace

const ReportSink* SetReportSink(const ReportSink* sink) { return g_sink.exchange(sink ? sink : &kNoSink); }

void ReportTitle() { Sink().title(Unit.ProblemName); }

void ReportProblem() {
  char line[kLineSize];
  snprintf(line, sizeof line, "Problem (%s,%d)\n", Unit.ProblemName, Unit.FlipCount);
  Sink().record(line);
}

void ReportResumed(uint64_t nodes) {
  char line[kLineSize];
  snprintf(line, sizeof line, "Resumed from a checkpoint at %" PRIu64 " nodes\n", nodes);
  Sink().record(line);
}

void ReportResumeRefused() {
  char line[kLineSize];
  snprintf(line, sizeof line, "Checkpoint does not fit %s; computed from its start\n", Unit.ProblemName);
  Sink().record(line);
}

void ReportSolution(Searcher& s, int g) {
  char line[kLineSize];
  snprintf(line, sizeof line, "Solution to %s at %d (%" PRId64 " nodes)\n", Unit.ProblemName, g,
           static_cast<int64_t>(s.NodeCount));
  Sink().record(line);

  bool sound = false;
  std::vector<int> flips;
  if (g >= 0 && g <= kMaxPath) flips = FlipLengths(Unit.Permutation, Unit.Size, s.FlipPath, g, &sound);
  if (!sound) {
    // Sending a result that does not sort the stack would mislead the
    // coordinator; stop the unit instead, so it stays queued and unsummarised.
    snprintf(line, sizeof line, "Internal error: solution of %d flips does not sort %s\n", g,
             Unit.ProblemName);
    Sink().record(line);
    s.control->store(kSearchStop);
    return;
  }
  char result[kLineSize];
  int used = 0;
  Append(result, &used, ">(%d,%s)", g, Unit.ProblemName);
  for (int k : flips) Append(result, &used, " %d", k);
  Append(result, &used, "\n");
  Sink().record(result);
  Sink().outbox(result);
  ++Counters.SolutionCount;
}

void ReportProgress(Searcher& s, int g) {
  char line[kLineSize];
  int used = 0;
  double seconds = static_cast<double>(ElapsedMs()) * 0.001;
  Append(line, &used, "(%" PRIu64 " nodes, %f s)", s.NodeCount, seconds);
  for (int i = 0; i < g && i < kMaxPath; ++i) Append(line, &used, " %d", s.FlipPath[i]);
  Append(line, &used, "\n");
  Sink().print(line);
  Sink().overwrite();
  s.control->fetch_and(~kSearchProgress);
}

void ReportSummary() {
  char line[kLineSize];
  snprintf(line, sizeof line, "%d: %d solutions found in %" PRId64 " nodes (%d ms)\n", Unit.WorkNumber,
           Counters.SolutionCount, static_cast<int64_t>(Counters.NodeCount),
           static_cast<int32_t>(ElapsedMs()));
  Sink().record(line);
  Sink().outbox(line);
}
