// The search engine's lines: problem, solution, result, progress, summary.
//
// They leave through a sink that the program installs at start (the log view,
// the results log, the outbox and the title); revstack-tool and the tests
// install their own to capture the lines and write no file. Until one is
// installed the lines go nowhere.
#pragma once

#include <cstdint>

struct Searcher;

struct ReportSink {
  void (*print)(const char* text);   // log view only (progress)
  void (*record)(const char* text);  // log view and results log
  void (*outbox)(const char* text);  // the outbox (trailing "\n" dropped there)
  void (*title)(const char* text);   // window title and tray tip
  void (*overwrite)();               // the next printed line replaces this one
};

// Kept by pointer; nullptr installs the sink that drops every line. Set it
// while no unit runs.
// Returns the sink it replaces.
const ReportSink* SetReportSink(const ReportSink* sink);

// The problem name in the window title.
void ReportTitle();

// "Problem (%s,%d)\n" through record.
void ReportProblem();

// After the problem line of a unit that goes on from a checkpoint:
// "Resumed from a checkpoint at %I64u nodes\n" through record.
void ReportResumed(uint64_t nodes);
// "Checkpoint does not fit %s; computed from its start\n" through record.
void ReportResumeRefused();

// A solution of length g (s.FlipPath entries 0 to g - 1): the solution line,
// then the result line with the flip lengths found by replaying the path on
// the unit's permutation. The replay is checked before anything is stored:
// when the path does not sort the stack (an internal fault of the search),
// "Internal error: solution of %d flips does not sort %s\n" is recorded in
// place of the result line, nothing goes to the outbox, the solution is not
// counted, and the unit is stopped (bit 0 of s's control word) so that no
// summary claims it done; the worker then keeps the unit queued.
void ReportSolution(Searcher& s, int g);

// The progress line for s's path of depth g; clears bit 1 of s's control
// word.
void ReportProgress(Searcher& s, int g);

// The summary line through record and outbox, with Counters.NodeCount.
void ReportSummary();
