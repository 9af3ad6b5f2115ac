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
// would have. The unit's points are never taken inside a tight subtree; a
// request waits until the walk is back in an open node. (A parallel search's
// subtree may hand back its rest at a point in a tight node: see
// Searcher::tight_point_limit.)
//
// Everything here runs on the searching thread but CheckpointWanted, which
// the ticker sets.
#pragma once

#include <atomic>
#include <cstdint>

#include "search/search.h"
#include "search/workunit.h"

// Set to ask for a checkpoint at the next child an open node enters; the
// search clears it when it takes one. Only open nodes read it, so a request
// costs the tight walks nothing.
extern std::atomic<uint32_t> CheckpointWanted;

// Given to SetNodeTrigger among its bits, asks for a checkpoint (it is not a
// bit of SearchControl).
constexpr uint32_t kTriggerCheckpoint = 4u;

// The hook (search/search.h) of the searchers made from now on: it receives
// every point taken, inside the search; nullptr (the default) drops them.
void SetCheckpointHook(CheckpointHook hook);
CheckpointHook CurrentCheckpointHook();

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

// For the searches. Hands the point of the open node at depth g (path in
// s.FlipPath) about to enter its child by the flip that brings c up to the
// hook, and clears the request. A request of 2 + d (any other value than 1)
// waits for a node of depth d at most: the parallel search's threads hand
// back the rest of a subtree near its top, where its parts are big.
[[gnu::noinline, gnu::cold]] void TakeCheckpoint(Searcher& s, int g, uint32_t c);

// Called by RunWorkUnitOn before the search: takes up the pending resume
// point, checked against Unit, into s.resume_from and points s.resume at it.
enum class ResumeStart { kFromRoot, kResumed, kRefused };
ResumeStart BeginResume(Searcher& s);

// Puts the hook, the resume point and the request back.
void ResetCheckpoints();
