// Results that compare byte for byte: a unit's outbox lines (its result lines,
// then its summary) with the summary's "(N ms)" cut off, each ended by "\n".
// The same unit gives the same lines on every machine, path and thread
// count, and across checkpoints, so that two replicas of one unit are equal.
//
// This file is the one place where revstack-boinc and solve --canonical meet
// the search: the report sink, the checkpoint hook and the resume point.
#pragma once

#include <cstdint>
#include <string>

#include "search/checkpoint.h"

struct CanonicalCalls {
  void (*line)(const char* text);  // a line of the canonical result
  void (*log)(const char* text);   // problem, solution and resume lines
};

// Runs one work line with the volunteers' fast search, going on from *resume
// when it is given: on one thread (a BOINC task's one processor), or with
// on_search_threads on SearchThreads() threads, with the same lines. Returns
// RunWorkUnit's code: 0, or the code of a line the search refuses, with no
// line made. Every point the search takes goes to hook (nullptr: none are
// taken).
int RunCanonicalUnit(const char* work_line, const CanonicalCalls& calls, const SearchPoint* resume,
                     CheckpointHook hook, bool on_search_threads = false);

// Asks the running unit for a checkpoint at its next open node; callable
// from any thread.
void AskForCheckpoint();

// Whether the point can be resumed in the unit of this line.
bool CanonicalResumeFits(const char* work_line, const SearchPoint& point);

// The canonical form of an outbox line: a summary loses its " (N ms)";
// a result line stays as it is. The text keeps (or gains) one "\n".
std::string CanonicalLine(const char* outbox_line);

// Whether a canonical line is a unit's summary (it starts with a digit).
bool IsSummaryLine(const std::string& line);
