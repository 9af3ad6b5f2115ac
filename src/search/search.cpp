#include "search/search.h"

#include <algorithm>

#include "search/checkpoint.h"
#include "search/nodeentry.h"
#include "search/reports.h"
#include "search/workunit.h"

namespace {

// The trigger for the searchers made from now on.
std::atomic<uint64_t> g_trigger_at{UINT64_MAX};
std::atomic<uint32_t> g_trigger_bits{0};

thread_local Searcher* t_running = nullptr;

}  // namespace

Searcher::Searcher()
    : NodeTriggerAt(g_trigger_at.load()),
      trigger_bits(g_trigger_bits.load()),
      control(&SearchControl),
      checkpoint_wanted(&CheckpointWanted),
      unit(&Unit),
      on_solution(ReportSolution),
      on_progress(ReportProgress),
      checkpoint_hook(CurrentCheckpointHook()) {}

void Searcher::FireTrigger() {
  if (trigger_bits & kTriggerCheckpoint) checkpoint_wanted->store(1);
  control->fetch_or(trigger_bits & ~kTriggerCheckpoint);
}

RunningSearch::RunningSearch(Searcher& s) : before_(t_running) { t_running = &s; }
RunningSearch::~RunningSearch() { t_running = before_; }

void SetNodeTrigger(uint64_t count, uint32_t bits) {
  uint64_t at = count != 0 ? count : UINT64_MAX;
  g_trigger_at.store(at);
  g_trigger_bits.store(bits);
  if (t_running != nullptr) {
    t_running->NodeTriggerAt = at;
    t_running->trigger_bits = bits;
  }
}

uint64_t NodeTriggerCount() { return g_trigger_at.load(); }
uint32_t NodeTriggerBits() { return g_trigger_bits.load(); }

void PrepareStart(Searcher& s, StartNode* node) {
  if (s.start_depth == 0) {
    s.NodeCount = s.resume != nullptr ? s.resume->NodeCount : 0;
    s.FlipLimit = s.resume != nullptr ? s.resume->FlipLimit : s.unit->FlipCount;
  }
  std::copy(s.start_path, s.start_path + s.start_depth, s.FlipPath);
  int n = std::clamp(s.unit->Size, 0, kMaxValues);
  int32_t* p = node->stack;
  std::copy(s.unit->Permutation, s.unit->Permutation + n, p);
  p[n] = n + 1;
  node->n = n;
  node->prev = 0;
  for (int g = 0; g < s.start_depth; ++g) {
    int j = 1;
    while (j < n && p[j] != s.start_path[g]) ++j;
    node->prev = static_cast<uint32_t>(p[0]);
    std::reverse(p, p + j + 1);
  }
  node->h = BreakpointCount(p, n);
  int m = n - 1;
  while (m >= 0 && p[m] == m + 1) --m;
  node->m = m;
}

namespace {

inline bool Adjacent(uint32_t a, uint32_t b) { return a - b == 1u || b - a == 1u; }

// The three link updates of a flip with lower edge (c, d) under top t; the
// same updates undo it.
inline void Flip(uint8_t* cells, uint32_t t, uint32_t c, uint32_t d) {
  cells[t] ^= static_cast<uint8_t>(d);
  cells[c] ^= static_cast<uint8_t>(d);
  if (d != 0) cells[d] ^= static_cast<uint8_t>(t ^ c);
}

// The change of the breakpoint count by the flip with lower edge (c, d)
// under top; d is 0 at the bottom, where the floor lies below.
inline int BoundChange(const Searcher& s, uint32_t top, uint32_t c, uint32_t d) {
  uint32_t below = d != 0 ? d : s.floor;
  return static_cast<int>(!Adjacent(top, below)) - static_cast<int>(!Adjacent(c, below));
}

bool SearchNode(Searcher& s, int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due,
                uint32_t prev);
bool ResumeNode(Searcher& s, int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due,
                uint32_t prev);

// Takes the flip with lower edge (c, d) under top, searches (or, on the path
// of a resumed search, resumes) the child with bound h, and undoes the flip.
// The walk start (wc, wd, due) is the parent's.
template <bool kResume>
inline bool Child(Searcher& s, int g, int h, uint32_t top, uint32_t c, uint32_t d, uint32_t wc, uint32_t wd,
                  uint32_t due) {
  s.FlipPath[g] = static_cast<int32_t>(c);
  Flip(s.CellTable, top, c, d);
  uint32_t cc = wc, cd = wd, cdue = due;
  if (c == wc) {
    // The old top now sits at the lowest unsorted position; the sorted
    // part grows past every cell that holds its own value.
    cc = top;
    while (cc != 0 && cc == cdue) {
      uint32_t up = s.CellTable[cc] ^ cd;
      cd = cc;
      cc = up;
      --cdue;
    }
  }
  bool stopped =
      kResume ? ResumeNode(s, g + 1, h, c, cc, cd, cdue, top) : SearchNode(s, g + 1, h, c, cc, cd, cdue, top);
  if (stopped) return true;
  Flip(s.CellTable, top, c, d);
  return false;
}

inline void MoveUp(const Searcher& s, uint32_t* c, uint32_t* d) {
  uint32_t up = s.CellTable[*c] ^ *d;
  *d = *c;
  *c = up;
}

// The candidates of a node from the pair (c, d) up to the top.
inline bool Candidates(Searcher& s, int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due,
                       uint32_t prev, int sum, bool tight, uint32_t c, uint32_t d) {
  while (c != top) {
    int dh = BoundChange(s, top, c, d);
    bool take = tight ? dh == -1 : sum + dh < s.FlipLimit;
    if (take && c != prev) {
      if (!tight && s.checkpoint_wanted->load(std::memory_order_relaxed) != 0) [[unlikely]]
        TakeCheckpoint(s, g, c);
      if (Child<false>(s, g, h + dh, top, c, d, wc, wd, due)) return true;
    }
    MoveUp(s, &c, &d);
  }
  return false;
}

// One node. The walk start is the pair (wc, wd) at the lowest unsorted
// position, whose due value is due. Returns true when the search was stopped:
// every level then returns at once, undoing nothing.
bool SearchNode(Searcher& s, int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due,
                uint32_t prev) {
  NodeEntry entry = EnterNode(s, g, h);
  if (entry != NodeEntry::kCounted) return entry == NodeEntry::kStopped;
  int sum = g + h + 1;
  if (sum > s.FlipLimit) return false;
  bool tight = sum == s.FlipLimit;
  return Candidates(s, g, h, top, wc, wd, due, prev, sum, tight, wc, wd);
}

// A node above the child of a resumed search's point, open and already
// counted: its candidates before the path's flip are done. Below the path's
// last node the flip is resumed; at that node the candidates go on from it,
// the child entered as by the uninterrupted search.
bool ResumeNode(Searcher& s, int g, int h, uint32_t top, uint32_t wc, uint32_t wd, uint32_t due,
                uint32_t prev) {
  const SearchPoint& point = *s.resume;
  int sum = g + h + 1;
  uint32_t c = wc, d = wd;
  // ResumePointFits made sure the flip is a candidate here.
  while (c != static_cast<uint32_t>(point.flips[g])) MoveUp(s, &c, &d);
  if (g + 1 < point.depth) {
    int dh = BoundChange(s, top, c, d);
    if (Child<true>(s, g, h + dh, top, c, d, wc, wd, due)) return true;
    MoveUp(s, &c, &d);
  }
  return Candidates(s, g, h, top, wc, wd, due, prev, sum, false, c, d);
}

}  // namespace

int BreakpointCount(const int32_t* values, int count) {
  int h = 0;
  for (int i = 0; i < count; ++i) {
    int64_t below = i + 1 < count ? values[i + 1] : static_cast<int64_t>(count) + 1;
    int64_t diff = static_cast<int64_t>(values[i]) - below;
    if (diff != 1 && diff != -1) ++h;
  }
  return h;
}

void StartSearch(Searcher& s) {
  RunningSearch running(s);
  StartNode node;
  PrepareStart(s, &node);
  int n = node.n;
  const int32_t* p = node.stack;
  for (int i = 0; i < n; ++i) {
    uint32_t above = i > 0 ? static_cast<uint32_t>(p[i - 1]) : 0u;
    uint32_t below = i + 1 < n ? static_cast<uint32_t>(p[i + 1]) : 0u;
    s.CellTable[p[i]] = static_cast<uint8_t>(above ^ below);
  }
  s.floor = static_cast<uint32_t>(n) + 1u;
  // The walk start: the cell at the lowest unsorted position and the one
  // below it (0 at the bottom).
  uint32_t c = n > 0 ? static_cast<uint32_t>(p[n - 1]) : 0u, d = 0, due = static_cast<uint32_t>(n);
  while (c != 0 && c == due) {
    uint32_t up = s.CellTable[c] ^ d;
    d = c;
    c = up;
    --due;
  }
  uint32_t top = n > 0 ? static_cast<uint32_t>(p[0]) : 0u;
  if (s.resume != nullptr) {
    ResumeNode(s, 0, node.h, top, c, d, due, 0);
  } else {
    SearchNode(s, s.start_depth, node.h, top, c, d, due, node.prev);
  }
}

void ResetSearch() {
  SetNodeTrigger(0, 0);
  ResetCheckpoints();
}
