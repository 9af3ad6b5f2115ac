// Checkpoints of the running search: where it stands at an open node of the
// recursive walk, small enough to keep in a file, so that a later run of the
// same unit goes on from there and reports exactly the lines and counts that
// an uninterrupted run reports.
//
// A point is taken at an open node after it was counted, before its first
// candidate. Every node on the path to it was open when entered (the sum of
// depth and bound never falls along a path and FlipLimit only falls), so
// every level of the path is an open node's candidate loop: a resumed search
// flips down the path, skipping at each level the candidates before the
// recorded one (their subtrees are done), and goes on with the node's
// candidates. Tight subtrees are never interrupted.
//
// Everything here runs on the worker thread but CheckpointWanted, which the
// ticker sets.
#pragma once

#include <atomic>
#include <cstdint>

#include "search/search.h"
#include "search/workunit.h"

struct SearchPoint {
  int32_t Depth;            // flips from the root to the node, 0 to kMaxPath
  int32_t Flips[kMaxPath];  // entries 0 to Depth - 1: FlipPath at the node
  int32_t FlipLimit;
  uint64_t NodeCount;  // the node itself counted
  int32_t SolutionCount;
  uint32_t Milliseconds;  // since the unit first started, over every run
};

// Set to ask for a checkpoint at the next open node; the search clears it
// when it takes one. Only open nodes read it, so a request costs the tight
// walks nothing.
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

// Whether the point is one that the search of the unit can reach: its flips
// are candidates of open nodes under its FlipLimit, the node at its end open
// and not a solution, and its counters in range. Guards the search's tables
// against a file that was edited with care for its signature.
bool ResumePointFits(const WorkUnit& unit, const SearchPoint& point);

// For the searches. The point the starting search resumes from, or nullptr
// for a search from the root.
const SearchPoint* ResumeTarget();
// Hands the point of the open node at depth g (path in FlipPath) to the hook
// and clears CheckpointWanted.
[[gnu::noinline, gnu::cold]] void TakeCheckpoint(int g);

// Called by RunWorkUnitWith around the search: takes up the resume point,
// checked against Unit, and drops it at the end.
enum class ResumeStart { kFromRoot, kResumed, kRefused };
ResumeStart BeginResume();
void EndResume();

// Puts the hook, the resume point and the request back.
void ResetCheckpoints();
