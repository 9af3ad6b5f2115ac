// The WORK line, the unit it describes, and running it.
//
// A WORK line is "WORK=" work-number "," name "," flip-count then up to 100
// times "," value. Everything here runs on the thread that runs the unit; the
// one shared word is SearchControl.
#pragma once

#include <atomic>
#include <cstdint>

// Parses a WORK line and runs its search; 0 when run (to the end or until
// stopped), else a small positive code that the worker prints as a fatal error.
// Result codes:
//   0  parsed and searched (to the end, or stopped: bit 0 of SearchControl)
//   1  the line does not begin with "WORK="
//   2  the digits of the work number are not followed by a comma
//   3  the name is longer than 99 characters, or no comma closes it
//   4  the values are not a permutation of 1 to Size (a 0, a repeat, a value
//      above Size)
//   5  where a value may begin stands neither a comma nor the end of the line
//   6  the 100th value is followed by further text
//   7  the flip count is above 151 (the path holds at most 150 flips)
// Codes 1, 2, 3, 5 and 6 are found in the order of the line; 4 and 7 are
// checked after the whole line has been read, 4 first.
int RunWorkUnit(const char* line);

// Bit 0: stop the running search at once. Bit 1: a progress report is due.
extern std::atomic<uint32_t> SearchControl;

enum : uint32_t { kSearchStop = 1u, kSearchProgress = 2u };

constexpr int kMaxValues = 100;
constexpr int kMaxNameChars = 99;
constexpr int kMaxFlipCount = 151;

struct WorkUnit {
  int32_t WorkNumber;
  char ProblemName[kMaxNameChars + 1];
  int32_t FlipCount;
  int32_t Permutation[kMaxValues];  // entry 0 is the top element
  int32_t Size;                     // 0 to 100
};

// Counters kept beside the unit, reset at the start of every run.
struct RunCounters {
  int32_t SolutionCount;
  uint32_t StartTick;  // TickCount() when the unit started
  uint64_t NodeCount;  // the search's count when it returned
};

// The unit being run and its counters.
extern WorkUnit Unit;
extern RunCounters Counters;

// Parses a WORK line into *unit; returns the codes of RunWorkUnit (never 0 for
// a line the search cannot take). *unit may be partly written on failure.
int ParseWorkLine(const char* line, WorkUnit* unit);

struct Searcher;
using SearchFunction = void (*)(Searcher& s);

// RunWorkUnit with a chosen search (tests and the benchmark compare them), on
// a searcher of its own.
int RunWorkUnitWith(const char* line, SearchFunction search);
// The same on the searcher given, which must be bound to the unit's run
// (a Searcher as made); it keeps the search's final state.
int RunWorkUnitOn(Searcher& searcher, const char* line, SearchFunction search);

// Puts the unit, its counters and SearchControl back to their start state.
void ResetWorkUnit();
