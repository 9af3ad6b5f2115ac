// The prefix-reversal search: a depth-first branch and bound over flips with
// the breakpoint count as its lower bound. Every solution lowers FlipLimit to
// its own length, so a unit reports a chain of ever shorter solutions.
//
// All of it runs on the worker thread; the tables are static and nothing is
// allocated, formatted or locked outside the reports. The only word other
// threads touch is SearchControl (workunit.h), read once at every node.
#pragma once

#include <cstdint>

constexpr int kMaxPath = 150;

// Shared by every implementation of the search; the reports read them.
extern int32_t FlipPath[kMaxPath];  // entry g: value brought up at depth g
extern int32_t FlipLimit;           // solutions must be shorter than this
extern uint64_t NodeCount;          // nodes visited that were not solutions

// Cell v holds the XOR of the values of its two neighbours (0 when missing).
extern uint8_t CellTable[101];

// The reference search over the XOR-linked stack: builds CellTable from Unit,
// runs SearchNode from the root, returns when exhausted or stopped.
void StartSearch();

// The fast search: the same nodes, counts and reports as StartSearch, on an
// array of positions with vector flips. RunWorkUnit runs this one.
void StartFastSearch();

// Which instruction set the fast search uses: the best the processor offers
// (the default: AVX-512 VBMI, else AVX2, else SSE2), or a lower one, so that
// tests can check every path. A path the processor lacks falls back to the
// best one below it.
enum class FastPath { kBest, kAvx2, kSse2, kPortable, kScalar };
void ChooseFastPath(FastPath path);

// Breakpoints of a stack given top first, the floor (count + 1) included.
int BreakpointCount(const int32_t* values, int count);

// Test seam: when NodeCount reaches count, bits are ORed into SearchControl,
// as if another thread had stored them right then; the next node entered sees
// them. kTriggerCheckpoint (search/checkpoint.h) among the bits asks for a
// checkpoint instead. Every search honours it. count 0 disarms it.
void SetNodeTrigger(uint64_t count, uint32_t bits);
extern uint64_t NodeTriggerAt;  // UINT64_MAX when disarmed
void FireNodeTrigger();

// Every search resumes from ResumeTarget() (search/checkpoint.h) when there is
// one, and takes a checkpoint at an open node when CheckpointWanted is set.

// Puts FlipPath, FlipLimit, NodeCount, CellTable, the trigger and the
// checkpoint state back.
void ResetSearch();
