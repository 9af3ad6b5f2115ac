// Checkpoints of the running search: where it stands in an open node's
// candidate loop, small enough to keep in a file, so that a later run of the
// same unit goes on from there and reports exactly the lines and counts that
// an uninterrupted run reports.
//
// A point is taken in an open node just before it enters a child: the path
// runs from the root to that child, which is not entered yet; the open node's
// candidates before it are done. Every node above the child was open when
// entered (the sum of depth and bound never falls along a path and FlipLimit
// only falls), so every level above it is an open node's candidate loop,
// even where a later, lower FlipLimit would make that node tight: a resumed
// search flips down the path, skipping at each level the candidates
// before the recorded one, and enters the child as the uninterrupted search
// would have. Points are never taken inside a tight subtree; a request waits
// until the walk is back in an open node.
//
// Everything here runs on the worker thread but CheckpointWanted, which the
// ticker sets.
#pragma once

#include <atomic>
#include <cstdint>

#include "search/search.h"
#include "search/workunit.h"

struct SearchPoint {
  int32_t depth;            // flips from the root to the child, 1 to kMaxPath
  int32_t flips[kMaxPath];  // entries 0 to depth - 1: the values brought up
  int32_t FlipLimit;
  uint64_t NodeCount;  // before the child is entered
  int32_t SolutionCount;
  uint32_t milliseconds;  // since the unit first started, over every run
};

// Set to ask for a checkpoint at the next child an open node enters; the
// search clears it when it takes one. Only open nodes read it, so a request
// costs the tight walks nothing.
extern std::atomic<uint32_t> CheckpointWanted;

// Given to SetNodeTrigger among its bits, asks for a checkpoint (it is not a
// bit of SearchControl).
constexpr uint32_t kTriggerCheckpoint = 4u;

// Receives every point taken, on the worker thread, inside the search; it may
// store kSearchStop into SearchControl to stop the search right there.
// nullptr (the default) drops the points.
using CheckpointHook = void (*)(const SearchPoint& point);
void SetCheckpointHook(CheckpointHook hook);

// The next RunWorkUnit or RunWorkUnitWith resumes from the point when it fits
// the unit it parses (ResumePointFits), and records "Checkpoint does not fit
// %s; computed from its start\n" otherwise. Either way the point is used up.
void SetResumePoint(const SearchPoint& point);

// Whether the point is one that the search of the unit can reach: every flip
// is a candidate that an open node's loop takes under the point's FlipLimit
// (within the unsorted part, not the undo of the flip before), and the
// counters are in range. Guards the search's tables
// against a file that was edited with care for its signature.
bool ResumePointFits(const WorkUnit& unit, const SearchPoint& point);

// For the searches. The point the starting search resumes from, or nullptr
// for a search from the root.
const SearchPoint* ResumeTarget();
// Hands the point of the open node at depth g (path in FlipPath) about to
// enter its child by the flip that brings c up to the hook, and clears
// CheckpointWanted.
[[gnu::noinline, gnu::cold]] void TakeCheckpoint(int g, uint32_t c);

// Called by RunWorkUnitWith around the search: takes up the resume point,
// checked against Unit, and drops it at the end.
enum class ResumeStart { kFromRoot, kResumed, kRefused };
ResumeStart BeginResume();
void EndResume();

// Puts the hook, the resume point and the request back.
void ResetCheckpoints();
