// The prefix-reversal search: a depth-first branch and bound over flips with
// the breakpoint count as its lower bound. Every solution lowers FlipLimit to
// its own length, so a unit reports a chain of ever shorter solutions.
//
// A search runs on one thread and keeps all of its state in one Searcher:
// the path, the limit, the node count, the tables, the trigger and the
// checkpoint state. Nothing is allocated, formatted or locked outside the
// reports. The only words other threads touch are the control words the
// searcher polls (SearchControl and CheckpointWanted for the unit's search).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

constexpr int kMaxPath = 150;
// Depth plus bound of any node, for Searcher::by_sum: a depth of at most
// kMaxPath and a bound of at most 101 (100 values and the floor).
constexpr int kSumSlots = 256;

struct WorkUnit;

// A checkpoint (search/checkpoint.h): where a search stands in an open node's
// candidate loop, just before it enters a child.
struct SearchPoint {
  int32_t depth;            // flips from the root to the child, 1 to kMaxPath
  int32_t flips[kMaxPath];  // entries 0 to depth - 1: the values brought up
  int32_t FlipLimit;
  uint64_t NodeCount;  // before the child is entered
  int32_t SolutionCount;
  uint32_t milliseconds;  // since the unit first started, over every run
};

// The fast search's stack: bytes[kFront + i] is the value at position i,
// bytes[kFront + n] the floor n + 1, and everything above it 0xFF, so that a
// search for a value never matches past the floor. The bytes in front of the
// stack absorb the overhang of the vector flips.
constexpr int kStackFront = 64;
constexpr int kStackBytes = 128;  // positions 0 to 127 are readable
struct FastStack {
  alignas(64) uint8_t bytes[kStackFront + kStackBytes];
  int n;
};

// Receives every point taken (search/checkpoint.h), inside the search; it may
// store kSearchStop into the searcher's control word to stop it right there.
using CheckpointHook = void (*)(const SearchPoint& point);

// One search's whole state. The unit's search is one of these; a parallel
// search keeps one per thread. A searcher is big (the tight walks keep their
// waiting nodes in it), so it lives on the heap or in a static, never on a
// small stack.
struct Searcher {
  FastStack Stack;
  int32_t FlipPath[kMaxPath];  // entry g: value brought up at depth g
  int32_t FlipLimit;           // solutions must be shorter than this
  uint64_t NodeCount;          // nodes visited that were not solutions
  // When set, every node counted is counted here too, by its depth plus
  // bound (below kSumSlots). A node is entered under a flip limit exactly
  // when that sum is below it, since the sum never falls along a path: so
  // a search that found no solution tells how many nodes it would have
  // visited under any lower limit. The parallel search's subtrees use it,
  // in the designed order only: the optimal solve's order walks a node's
  // tight children in pairs that count without it.
  uint64_t* by_sum = nullptr;
  // When NodeCount reaches NodeTriggerAt, trigger_bits are ORed into the
  // control word as if another thread had stored them right then
  // (kTriggerCheckpoint among them asks for a checkpoint instead).
  uint64_t NodeTriggerAt = UINT64_MAX;
  uint32_t trigger_bits = 0;
  // Polled at every node: bit 0 stops, bit 1 asks for a progress report.
  std::atomic<uint32_t>* control = nullptr;
  // Read at every open node's child: a checkpoint is wanted.
  std::atomic<uint32_t>* checkpoint_wanted = nullptr;

  // The unit searched; the search reads its permutation and flip count.
  const WorkUnit* unit = nullptr;
  // The node the search starts from: the root (start_depth 0), or the node
  // reached by the flips start_path[0 .. start_depth - 1] (a parallel
  // search's subtree), searched whole with FlipLimit and NodeCount as set.
  int start_depth = 0;
  const int32_t* start_path = nullptr;

  // The reports a node makes: a solution of length g (FlipLimit is already
  // g) and a due progress report. ReportSolution and ReportProgress unless
  // replaced; a parallel search keeps the solutions of a subtree instead.
  void (*on_solution)(Searcher& s, int g) = nullptr;
  void (*on_progress)(Searcher& s, int g) = nullptr;
  void* owner = nullptr;  // for the handlers
  // An open node takes its candidates by how many bound-lowering flips each
  // child would have, fewest first, instead of by lower edge alone: the same
  // nodes when the search finds no solution, another path to the first one.
  // The optimal solve's order; the unit's search keeps the designed one.
  bool least_mobile_first = false;

  // Checkpoints: the point the search resumes from (nullptr: from its start
  // node), the hook that receives the points taken, the point being taken
  // (kept here, not on the stack: points are taken at the deepest nodes).
  const SearchPoint* resume = nullptr;
  CheckpointHook checkpoint_hook = nullptr;
  SearchPoint taken;
  SearchPoint resume_from;  // where RunWorkUnitOn keeps the point resumed
  // The points carry the unit's solution count and time (Counters); a
  // parallel search's subtree searches leave both 0.
  bool unit_point = true;
  // Not 0: a point may be taken in a tight node's loop too, as long as the
  // limit is still this one, so that every node of the point's path whose
  // depth plus bound plus one is the point's limit was entered tight (a
  // parallel search's subtree, which hands back its rest at a point; the
  // unit's checkpoints stay in open nodes). Only where the fast search walks
  // a tight node's children one at a time (FastSearchTakesTightPoints).
  int32_t tight_point_limit = 0;

  // The reference search's linked stack: cell v holds the XOR of the values
  // of its two neighbours (0 when missing); floor is n + 1.
  uint8_t CellTable[101];
  uint32_t floor;

  // The tight walks' waiting nodes (search/fastsearch_tight.h): room for two
  // walks at once.
  static constexpr int kWalkBytes = 2 * 8192 + 1024;
  alignas(64) unsigned char walk[kWalkBytes];

  // Bound to the unit's run: Unit, SearchControl, CheckpointWanted, the
  // program's reports, and the trigger and checkpoint hook set for the
  // searches to come (SetNodeTrigger, SetCheckpointHook).
  Searcher();
  uint8_t* Positions() { return Stack.bytes + kStackFront; }
  void FireTrigger();
};

// Marks s as the search running on this thread while it lives, so that
// SetNodeTrigger called from a report reaches it. Every search start holds
// one.
class RunningSearch {
 public:
  explicit RunningSearch(Searcher& s);
  ~RunningSearch();
  RunningSearch(const RunningSearch&) = delete;
  RunningSearch& operator=(const RunningSearch&) = delete;

 private:
  Searcher* before_;
};

// The searches a unit can be run with; each reads s.unit and fills s.
using SearchFunction = void (*)(Searcher& s);

// The reference search over the XOR-linked stack: builds CellTable from the
// unit, runs SearchNode from the start node, returns when exhausted or
// stopped.
void StartSearch(Searcher& s);

// The fast search: the same nodes, counts and reports as StartSearch, on an
// array of positions with vector flips. RunWorkUnit runs this one.
void StartFastSearch(Searcher& s);
// Whether the fast search honours Searcher::tight_point_limit for a stack of
// n values: its tight nodes walk their children one at a time there.
bool FastSearchTakesTightPoints(int n);

// Which instruction set the fast search uses: by default (kBest) the one
// that runs fastest on this processor, or one held to, so that tests and
// benchmarks can check every path. A path the processor lacks falls back to
// the best one below it (AVX-512 VBMI, AVX2, SSE2). Every path visits the
// same nodes and makes the same reports; only the speed differs.
enum class FastPath { kBest, kAvx2, kSse2, kPortable, kScalar, kAvx512 };
void ChooseFastPath(FastPath path);
// What kBest runs: of the wide paths the processor has (AVX-512 VBMI, AVX2,
// SSE2 on x86-64), the one that ran a fixed tree fastest, measured once, at
// the first search that needs it or the first call here (a few
// milliseconds); the portable path elsewhere. A wide vector unit that the
// processor splits into narrower ones can make a wider path the slower one.
FastPath MeasuredFastPath();
struct FastPathTime {
  FastPath path;
  double ms;  // its fastest run of the fixed tree
};
// The measurement behind MeasuredFastPath: every path it timed; empty or a
// single path when there was nothing to choose from.
std::vector<FastPathTime> FastPathTimes();
// The path a fast search started now runs (never kBest).
FastPath EffectiveFastPath();
// "AVX-512 VBMI", "AVX2", "SSE2", "portable", "scalar".
const char* FastPathName(FastPath path);

// Breakpoints of a stack given top first, the floor (count + 1) included.
int BreakpointCount(const int32_t* values, int count);

// For the searches' starts: the start node of s (its stack, top first: the
// unit's permutation with the start path's flips applied and the floor after
// it; its bound, its lowest unsorted position and the top before its last
// flip, 0 at the root), with the path up to it in s.FlipPath. A search from
// the root sets NodeCount and FlipLimit too, from the resume point when
// there is one; a subtree's search keeps those its caller set.
struct StartNode {
  int32_t stack[101];
  int n, h, m;
  uint32_t prev;
};
void PrepareStart(Searcher& s, StartNode* node);

// Test seam: when a search's NodeCount reaches count, bits are ORed into its
// control word, as if another thread had stored them right then; the next
// node entered sees them. kTriggerCheckpoint (search/checkpoint.h) among the
// bits asks for a checkpoint instead. Arms every search started afterwards on
// any thread, and, when called from a report inside a search, that search.
// count 0 disarms it.
void SetNodeTrigger(uint64_t count, uint32_t bits);
// The trigger set for the searches to come.
uint64_t NodeTriggerCount();
uint32_t NodeTriggerBits();

// Every search resumes from s.resume when there is one, and takes a
// checkpoint at an open node when *s.checkpoint_wanted is set.

// Puts the trigger and the checkpoint settings back.
void ResetSearch();
