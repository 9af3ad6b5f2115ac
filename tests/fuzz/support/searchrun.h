// Work units run by the searches of the program's table in a fuzz target,
// each run with every line it reported, so that the searches can be held to
// each other line for line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "search/checkpoint.h"
#include "search/engines.h"
#include "search/search.h"

// The reference search, first in the table.
inline constexpr const SearchEngine& kReferenceEngine = kSearchEngines[0];

struct SearchRun {
  int code;                        // what RunWorkUnitWith returned
  uint64_t nodes;                  // Counters.NodeCount afterwards
  uint32_t control;                // SearchControl afterwards
  std::vector<std::string> lines;  // the reports, each "<where>:<text>"

  bool Stopped() const { return (control & kSearchStop) != 0; }
};

// Installs the report sink that keeps the lines: "record:" and "outbox:"
// lines, and with the screen also "print:", "title:" and "overwrite".
void KeepReportLines(bool with_screen);
// How many lines the run under way has reported so far.
size_t ReportedLineCount();

// The unit of the line run by the engine, the fast search held to the
// engine's path (and back on its best path afterwards): resumed from the
// point when one is given, with the node trigger set to bits at trigger_at
// and the hook installed after ResetSearch, which drops it. The trigger and
// the hook are cleared again afterwards.
SearchRun RunEngine(const std::string& line, const SearchEngine& engine, uint64_t trigger_at, uint32_t bits,
                    const SearchPoint* from = nullptr, CheckpointHook hook = nullptr);

// The code, the node count, the control bits and the lines, for a report.
std::string DescribeRun(const SearchRun& run);
