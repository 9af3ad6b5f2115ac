#include "fuzz/support/searchrun.h"

#include "search/reports.h"
#include "search/workunit.h"

namespace {

std::vector<std::string> g_lines;

void Keep(const char* where, const char* text) { g_lines.push_back(std::string(where) + ":" + text); }
void KeepPrint(const char* text) { Keep("print", text); }
void KeepRecord(const char* text) { Keep("record", text); }
void KeepOutbox(const char* text) { Keep("outbox", text); }
void KeepTitle(const char* text) { Keep("title", text); }
void KeepOverwrite() { g_lines.push_back("overwrite"); }
void Drop(const char*) {}
void DropOverwrite() {}

const ReportSink kEveryLine = {KeepPrint, KeepRecord, KeepOutbox, KeepTitle, KeepOverwrite};
// The screen's lines repeat the records.
const ReportSink kWithoutScreen = {Drop, KeepRecord, KeepOutbox, Drop, DropOverwrite};

}  // namespace

void KeepReportLines(bool with_screen) { SetReportSink(with_screen ? &kEveryLine : &kWithoutScreen); }

size_t ReportedLineCount() { return g_lines.size(); }

SearchRun RunEngine(const std::string& line, const SearchEngine& engine, uint64_t trigger_at, uint32_t bits,
                    const SearchPoint* from, CheckpointHook hook) {
  ResetWorkUnit();
  ResetSearch();
  SetCheckpointHook(hook);
  g_lines.clear();
  if (from != nullptr) SetResumePoint(*from);
  SetNodeTrigger(trigger_at, bits);
  ChooseFastPath(engine.path);
  SearchRun run;
  run.code = RunWorkUnitWith(line.c_str(), engine.search);
  run.nodes = Counters.NodeCount;
  run.control = SearchControl.load();
  run.lines = g_lines;
  SetNodeTrigger(0, 0);
  SetCheckpointHook(nullptr);
  ChooseFastPath(FastPath::kBest);
  return run;
}

std::string DescribeRun(const SearchRun& run) {
  std::string s = "code " + std::to_string(run.code) + ", " + std::to_string(run.nodes) + " nodes, control " +
                  std::to_string(run.control) + (run.Stopped() ? ", stopped\n" : "\n");
  for (const std::string& l : run.lines) s += "  " + l + (l.empty() || l.back() != '\n' ? "\n" : "");
  return s;
}
