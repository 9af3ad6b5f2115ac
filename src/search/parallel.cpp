#include "search/parallel.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/threads.h"
#include "search/checkpoint.h"
#include "search/reports.h"
#include "search/workunit.h"

namespace {

std::atomic<int> g_threads{1};
std::atomic<int> g_listing_slack{0};
std::atomic<uint64_t> g_split_after{0};
std::atomic<void (*)(pid_t)> g_place{nullptr};

// The search threads alive, for PlaceSearchThreads.
std::mutex g_alive_lock;
std::vector<pid_t> g_alive;

// A search thread's stack: the recursion below a cut is shallower than the
// unit's whole search, which fits the worker's 64 KiB.
constexpr size_t kThreadStackBytes = 256 * 1024;
// Subtrees aimed at per thread when the cut is chosen, and waiting or
// running at most per thread.
constexpr int kCutTasksPerThread = 32;
constexpr int kWindowPerThread = 8;
// The deepest cut: below it every subtree is small anyway.
constexpr int kMaxCut = 48;
// How long a thread that asked a running subtree to hand back its rest
// waits for it before it takes a later one.
constexpr int kSplitWaitMicros = 300;
// A subtree that has run for less than that is not asked to hand back its
// rest for the leftmost work's sake: it is likely to end soon, and its rest
// would be many small subtrees.
constexpr int kMinSplitAgeMicros = 2000;
// A split is asked for first at a node at most that many levels below the
// subtree's root (0: in the root's own candidate loop, whose rest is a few
// big subtrees, but which may not move on for long; 3: a few more, soon),
// and after kSplitAnywhereMicros at any node that takes points; once a
// solution has lowered the limit, after kChainSplitAnywhereMicros: then the
// work ahead of the walk is searched under a limit that the next solution
// lowers again, and subtrees shared sooner keep the threads nearer the walk.
constexpr int kSplitLevels = 3;
constexpr int kSplitAnywhereMicros = 10000;
constexpr int kChainSplitAnywhereMicros = 4000;
// How often the running subtrees are looked over for one running while
// earlier work waits (Pool::Preempt).
constexpr int kPreemptEveryMicros = 250;

inline bool Adjacent(int32_t a, int32_t b) { return a - b == 1 || b - a == 1; }
inline int BoundChange(int32_t t, int32_t c, int32_t d) {
  return static_cast<int>(!Adjacent(t, d)) - static_cast<int>(!Adjacent(c, d));
}

// An open node of the walk above the cut, with its candidate loop's place.
struct Level {
  int g, h, m, sum;
  int32_t prev;
  int j;     // the next candidate's lower edge
  int edge;  // the lower edge of the flip that led here (undone when left); 0 at the root
  // In the optimal solve's order (Searcher::least_mobile_first): the lower
  // edges in the order they are tried, and the next one's place.
  std::vector<uint8_t> order;
  size_t next = 0;
  // Tight when entered (depth plus bound plus one at the limit): it takes
  // only the flips that lower the bound, and every node below it is tight.
  bool tight = false;
};

// The walk above the cut, as the one-thread search makes it: either the
// real one (with a searcher: it polls, counts, reports and takes
// checkpoints) or a speculative copy that only lists the subtrees, with a
// limit of its own. A copy of a walk goes on from where the walk stood.
struct TopWalk {
  int n = 0;
  int cut = 1;
  int limit = 0;  // the speculative walk's; the real one uses its searcher's
  int32_t p[kMaxValues + 1];
  int32_t path[kMaxPath];
  std::vector<Level> levels;
  int task_edge = 0;  // the lower edge of the subtree last handed out
  int task_h = 0;     // and the bound at its root
  bool least_mobile_first = false;

  // The place of the candidate loop that hands out the last subtree again.
  void BackToTask() {
    Level& at = levels.back();
    if (least_mobile_first && !at.tight) {
      --at.next;
    } else {
      at.j = task_edge;
    }
  }

  // The depth of the subtree last handed out: path[0 .. depth - 1].
  int TaskDepth() const { return levels.back().g + 1; }
};

// The candidates of the open node at the walk's deepest level in the order
// of the fast search's least-mobile-first loop: those the take test passes
// now, the children with no lowering flip first, then one, then two, each
// group from the highest lower edge down.
void OrderCandidates(TopWalk& w, int limit) {
  Level& at = w.levels.back();
  const int32_t* p = w.p;
  const int n = w.n;
  const int32_t t = p[0];
  uint8_t where[kMaxValues + 2];
  for (int i = 0; i <= n; ++i) where[p[i]] = static_cast<uint8_t>(i);
  uint8_t lower_edge[kMaxValues], mobility[kMaxValues];
  int count = 0;
  for (int j = at.m; j >= 1; --j) {
    const int32_t c = p[j];
    if (at.sum + BoundChange(t, c, p[j + 1]) >= limit || c == at.prev) continue;
    auto child = [&](int k) { return k <= j ? p[j - k] : p[k]; };
    int lowering = 0;
    for (const int32_t v : {c - 1, c + 1}) {
      if (v < 1 || v > n + 1) continue;
      const int q = where[v];
      const int k = q <= j ? j - q : q;
      if (k >= 2 && k - 1 != j && !Adjacent(child(k - 1), v)) ++lowering;
    }
    lower_edge[count] = static_cast<uint8_t>(j);
    mobility[count++] = static_cast<uint8_t>(lowering);
  }
  at.order.clear();
  for (int group = 0; group < 3; ++group)
    for (int i = 0; i < count; ++i)
      if (mobility[i] == group) at.order.push_back(lower_edge[i]);
  at.next = 0;
}

// The next candidate's lower edge of the deepest level, or 0 when none is left.
int NextEdge(TopWalk& w) {
  Level& at = w.levels.back();
  if (w.least_mobile_first && !at.tight) return at.next < at.order.size() ? at.order[at.next++] : 0;
  return at.j >= 1 ? at.j-- : 0;
}

enum class Step { kTask, kDone, kStopped };

// Polls the real walk's control word at a node being entered at depth g.
bool Poll(Searcher& s, const TopWalk& w, int g) {
  for (;;) {
    uint32_t control = s.control->load(std::memory_order_relaxed);
    if (control == 0) return true;
    if (control & kSearchStop) return false;
    std::copy(w.path, w.path + g, s.FlipPath);
    s.on_progress(s, g);
  }
}

// Goes on to the next subtree (kTask: its path in w.path, its limit the
// walk's limit), or to the end of the walk. s is the real walk's searcher,
// nullptr for a speculative walk.
Step Next(TopWalk& w, Searcher* s) {
  int32_t* p = w.p;
  for (;;) {
    if (w.levels.empty()) return Step::kDone;
    Level& at = w.levels.back();
    int limit = s != nullptr ? s->FlipLimit : w.limit;
    bool entered = false;
    for (int j = NextEdge(w); j >= 1; j = NextEdge(w)) {
      int32_t t = p[0], c = p[j];
      int dh = BoundChange(t, c, p[j + 1]);
      if ((at.tight ? dh != -1 : at.sum + dh >= limit) || c == at.prev) continue;
      int g = at.g + 1, h = at.h + dh;
      // The least-mobile-first order takes no checkpoints.
      if (s != nullptr && !w.least_mobile_first && !at.tight &&
          s->checkpoint_wanted->load(std::memory_order_relaxed) != 0) [[unlikely]] {
        std::copy(w.path, w.path + at.g, s->FlipPath);
        TakeCheckpoint(*s, at.g, static_cast<uint32_t>(c));
      }
      w.path[at.g] = c;
      if (h > 0 && g >= w.cut) {
        w.task_edge = j;
        w.task_h = h;
        return Step::kTask;
      }
      std::reverse(p, p + j + 1);
      if (s != nullptr && !Poll(*s, w, g)) return Step::kStopped;
      if (h == 0) {
        limit = g;
        if (s != nullptr) {
          std::copy(w.path, w.path + g, s->FlipPath);
          s->FlipLimit = g;
          s->on_solution(*s, g);
        } else {
          w.limit = g;
        }
        std::reverse(p, p + j + 1);
        continue;
      }
      if (s != nullptr && ++s->NodeCount == s->NodeTriggerAt) s->FireTrigger();
      int m = at.m;
      if (j == m) {
        while (m >= 0 && p[m] == m + 1) --m;
      }
      const bool tight = g + h + 1 == limit;
      w.levels.push_back({g, h, m, g + h + 1, t, m, j, {}, 0, tight});  // at is gone now
      if (w.least_mobile_first && !tight) OrderCandidates(w, limit);
      entered = true;
      break;
    }
    if (entered) continue;
    int edge = w.levels.back().edge;
    w.levels.pop_back();
    if (edge > 0) std::reverse(p, p + edge + 1);
  }
}

// The walk at the root of node's stack (the root already entered).
void StartWalk(TopWalk* w, const StartNode& node, int cut, bool least_mobile_first, int limit) {
  w->n = node.n;
  w->cut = cut;
  w->least_mobile_first = least_mobile_first;
  std::copy(node.stack, node.stack + node.n + 1, w->p);
  w->levels.clear();
  const bool tight = node.h + 1 == limit;
  w->levels.push_back({0, node.h, node.m, node.h + 1, 0, node.m, 0, {}, 0, tight});
  if (least_mobile_first && !tight) OrderCandidates(*w, limit);
}

// Moves the walk down a point's path, from the node at depth `from` (the
// walk's deepest level; its flip along the path not made yet) to the open
// node that enters the point's child. Every node on the way was entered and
// counted already and was open then; each goes on after the path's flip,
// the last one with the point's flip itself (the search that took the point
// made sure each is a candidate). Each node is open, as a point's path is,
// unless tight_at is a limit (not 0) under which it is tight: a subtree
// searched under a higher limit, whose point's path the walk's limit enters
// with tight nodes.
void Descend(TopWalk* w, const SearchPoint& point, int from, int tight_at = 0) {
  int32_t* p = w->p;
  for (int g = from; g < point.depth; ++g) {
    Level& at = w->levels.back();
    int j = at.m;
    while (j >= 1 && p[j] != point.flips[g]) --j;
    w->path[g] = point.flips[g];
    if (g + 1 == point.depth) {
      at.j = j;
      break;
    }
    at.j = j - 1;
    int32_t t = p[0];
    int h = at.h + BoundChange(t, p[j], p[j + 1]);
    std::reverse(p, p + j + 1);
    int m = at.m;
    if (j == m) {
      while (m >= 0 && p[m] == m + 1) --m;
    }
    const int sum = g + 1 + h + 1;
    w->levels.push_back({g + 1, h, m, sum, t, m, j, {}, 0, sum == tight_at});
  }
}

// The cut that gives about `want` subtrees from the root with the unit's
// limit: the shallowest that gives as many, else the one that gives most.
int ChooseCut(const StartNode& node, int limit, int want, bool least_mobile_first) {
  int best = 1, most = -1;
  for (int cut = 1; cut <= kMaxCut && cut < limit; ++cut) {
    TopWalk w;
    StartWalk(&w, node, cut, least_mobile_first, limit);
    w.limit = limit;
    int count = 0;
    while (count < want && Next(w, nullptr) == Step::kTask) ++count;
    if (count > most) {
      most = count;
      best = cut;
    }
    if (count >= want) break;
  }
  return best;
}

struct Found {
  uint64_t nodes;  // counted in the subtree before it
  int g;
  std::vector<int32_t> path;
  // Those nodes by depth plus bound (the subtree's by_sum then), when the
  // subtree keeps that count.
  std::vector<uint64_t> by_sum;
};

// The nodes a search under limit counts in a subtree whose root has a depth
// plus bound below limit, of those counted by depth plus bound in by_sum by
// a search under a higher limit that found no solution shorter than limit:
// the nodes whose depth plus bound is below the limit, since that sum never
// falls along a path. (A root at the limit or above is its root alone, which
// Take counts itself.)
uint64_t NodesUnder(const uint64_t* by_sum, int limit) {
  uint64_t sum = 0;
  for (int i = 0; i < limit && i < kSumSlots; ++i) sum += by_sum[i];
  return sum;
}

// A subtree handed out: the node at path[0 .. depth - 1], searched whole
// with limit.
struct Task {
  int depth;
  int32_t path[kMaxPath];
  int limit;                         // the limit it starts with (lowered while it waits to start)
  int root_sum;                      // depth plus bound at its root
  std::atomic<uint32_t> control{0};  // its search's: a stop throws it away
  // A lower limit found by an earlier subtree while this one runs, taken
  // up at its next poll (kSearchProgress); lowered: it was.
  std::atomic<int> cap{0};
  bool lowered = false;
  // Its nodes by depth plus bound (Searcher::by_sum): without a solution,
  // what it would have counted under any limit not above the ones it ran
  // with.
  uint64_t by_sum[kSumSlots] = {};
  // Set to have the search hand the rest of its subtree back at its next
  // open node's child (a point, as a checkpoint is taken): the part before
  // the point is its result, the rest is listed as subtrees of their own.
  std::atomic<uint32_t> split{0};
  bool split_asked = false, split_anywhere = false;
  std::chrono::steady_clock::time_point split_asked_at;
  bool has_point = false;
  SearchPoint point;
  std::shared_ptr<Task> origin;  // the subtree whose rest listed it
  bool started = false, running = false, done = false;
  bool in_window = true;
  std::chrono::steady_clock::time_point started_at;
  // Running for at least that long (a subtree worth asking for its rest).
  bool RanFor(int micros) const {
    return running && std::chrono::steady_clock::now() - started_at >= std::chrono::microseconds(micros);
  }
  uint64_t nodes = 0;
  uint64_t cpu_micros = 0;  // its thread's computing time on it
  int exit_limit = 0;
  std::vector<Found> found;
  TopWalk after;  // the speculative walk just after it was handed out

  bool At(const int32_t* other, int other_depth) const {
    return depth == other_depth && std::equal(path, path + depth, other);
  }
  bool Same(const int32_t* other, int other_depth, int other_limit) const {
    return limit == other_limit && At(other, other_depth);
  }
};

// What a subtree's search says of the walk's search of it under limit.
// Searched under a higher limit than the walk's, it visited every node the
// walk's search visits, in the same order, up to the first solution shorter
// than limit, from where both search alike; without such a solution it
// holds the walk's whole search.
struct Reading {
  bool usable = false;
  bool exact = false;       // searched with the walk's limit throughout
  size_t first = 0;         // its first solution that the walk's search finds
  uint64_t before = 0;      // the walk's count of its nodes before that one (or in all)
  uint64_t own_before = 0;  // and its own count there
};

Reading Read(const Task& t, int limit) {
  Reading r;
  if (t.limit == limit && !t.lowered) {
    r.usable = r.exact = true;
    return r;
  }
  while (r.first < t.found.size() && t.found[r.first].g >= limit) ++r.first;
  if (r.first == t.found.size()) {
    r.usable = true;
    r.before = NodesUnder(t.by_sum, limit);
    r.own_before = t.nodes;
    return r;
  }
  // The path to a point it handed back runs through nodes that the walk's
  // search entered before the solution and after it: searched again.
  const Found& f = t.found[r.first];
  if (t.has_point || f.by_sum.empty()) return r;
  // A solution at the walk's tight depth plus bound: the walk's search
  // enters, after it, the other children of the tight nodes above it, which
  // the subtree's search, open there, did not.
  if (f.g + 1 == limit) return r;
  r.usable = true;
  r.before = NodesUnder(f.by_sum.data(), limit);
  r.own_before = f.nodes;
  return r;
}

// The subtree at w's path (the subtree w just handed out), to be searched
// with limit; one whose root is at the limit is its root alone, not searched.
std::shared_ptr<Task> ListedAt(const TopWalk& w, int limit) {
  auto task = std::make_shared<Task>();
  task->depth = w.TaskDepth();
  task->root_sum = task->depth + w.task_h;
  std::copy(w.path, w.path + task->depth, task->path);
  task->limit = limit;
  task->after = w;
  task->started = task->done = task->root_sum >= limit;
  return task;
}

// The limit under which the nodes of the path to t's point were entered
// tight where their depth plus bound plus one is that limit, for Descend: a
// point taken under the limit t started with (in a tight node or an open
// one); 0 when a solution or a lower limit came before it, where the
// point's path holds only open nodes.
int TightAt(const Task& t) { return t.point.FlipLimit == t.limit ? t.limit : 0; }

class Pool;

// Whether t is part of the rest of the subtree `of` (or of a part of it).
bool ListedBy(const Task& t, const Task* of) {
  for (const Task* o = t.origin.get(); o != nullptr; o = o->origin.get())
    if (o == of) return true;
  return false;
}

struct ThreadSlot {
  Pool* pool;
  int index;
  std::unique_ptr<Searcher> searcher;
  std::shared_ptr<Task> task;  // the one it runs
  clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
};

// The search threads and the subtrees waiting for them or done. The threads
// live on between searches, waiting, so that a unit of a few nodes or a
// round of the optimal solve costs no thread's start; one parallel search
// runs at a time.
class Pool {
 public:
  // Makes threads threads ready to search s's subtrees with search; false
  // when not one of them could be started.
  bool Begin(Searcher& s, SearchFunction search, int threads);
  // Stops every subtree still running, waits for them, forgets the search.
  void End();

  // Takes the subtree at w's path with w's limit (the real walk's, in s):
  // its nodes and solutions as if s had searched it. False when stopped.
  bool Take(TopWalk& w);

  // The computing time the search's threads spent on the subtrees taken,
  // since Begin: what one thread would have spent on them (a subtree read
  // under a lower limit in the share of its nodes that counted; one searched
  // again or thrown away not at all).
  uint64_t CpuMicros();

  TopWalk producer;  // the speculative walk that lists the subtrees to come

 private:
  friend void RunSearchThread(void* arg);
  friend void KeepFound(Searcher& ws, int g);
  void ThreadLoop(ThreadSlot* slot);
  bool Startable(const ThreadSlot* slot) const { return active_ && slot->index < used_; }
  void Produce();
  void Expand();
  void AskSplits();
  void Preempt();
  void Discard(size_t from);
  bool SplitBefore(const Task* first);
  bool Splittable(const Task& task) const;
  bool AskSplit(Task& task);
  std::chrono::steady_clock::time_point AnywhereDue(const Task& task) const;
  std::chrono::steady_clock::time_point SplitDue(const Task& task) const;
  void DropFront(size_t count);
  void Leave(Task& task);
  void Lower(Task& task, int limit);
  std::shared_ptr<Task> Head(TopWalk& w, int depth, int limit);
  bool Wait(const std::shared_ptr<Task>& head, int depth, bool open_parent);
  bool TakeLive(const TopWalk& w, int depth, int limit);

  Searcher* s_ = nullptr;
  SearchFunction search_ = nullptr;
  std::mutex lock_;
  std::condition_variable work_;  // a subtree to run, or the end
  std::condition_variable done_;  // a subtree done, or a solution found
  std::deque<std::shared_ptr<Task>> window_;
  std::vector<std::shared_ptr<Task>> to_expand_;  // done with a point, rest not listed yet
  // Every subtree of window_ before done_before_ is done, and every one
  // before started_before_ has started, so that the looks for the first one
  // running or waiting do not go over the thousands of subtrees that can be
  // listed, each a cache miss, under the lock that every thread waits for.
  size_t done_before_ = 0, started_before_ = 0;
  // The first subtree of window_ not started yet, or nullptr.
  std::shared_ptr<Task> Unstarted() {
    while (started_before_ < window_.size() && window_[started_before_]->started) ++started_before_;
    return started_before_ < window_.size() ? window_[started_before_] : nullptr;
  }
  // The place of the first subtree of window_ not done yet (or the size).
  size_t FirstNotDone() {
    while (done_before_ < window_.size() && window_[done_before_]->done) ++done_before_;
    return done_before_;
  }
  // window_ lost its first count subtrees.
  void Dropped(size_t count) {
    done_before_ -= std::min(done_before_, count);
    started_before_ -= std::min(started_before_, count);
  }
  // window_ got subtrees not started yet at place at (and after it), or lost
  // those from there on.
  void ChangedFrom(size_t at) {
    done_before_ = std::min(done_before_, at);
    started_before_ = std::min(started_before_, at);
  }
  size_t limit_ = 0;  // subtrees in window_ at most
  bool active_ = false;
  int used_ = 0;            // the threads this search uses, the first ones
  int running_ = 0;         // subtrees being searched
  int window_running_ = 0;  // of them in window_
  int idle_ = 0;            // threads of the search waiting for a subtree
  // A subtree found a solution: every later subtree with a higher limit is
  // thrown away and the listing goes on after it with the solution's length.
  std::shared_ptr<Task> restart_;
  int restart_limit_ = 0;
  std::vector<std::unique_ptr<ThreadSlot>> slots_;
  // The subtrees' search hands back its rest in tight nodes too
  // (Searcher::tight_point_limit).
  bool tight_points_ = false;
  int unit_limit_ = 0;  // the limit the search started with
  std::chrono::steady_clock::time_point preempted_at_;
  std::atomic<uint32_t> no_checkpoint_{0};
  std::unique_ptr<Searcher> live_;
  std::atomic<uint64_t> taken_micros_{0};
};

void KeepFound(Searcher& ws, int g) {
  auto* slot = static_cast<ThreadSlot*>(ws.owner);
  Task& task = *slot->task;
  task.found.push_back({ws.NodeCount, g, std::vector<int32_t>(ws.FlipPath, ws.FlipPath + g), {}});
  // (A tight walk adds its nodes to by_sum only when it ends, but the
  // solutions the walk reads with these counts are never found in one.)
  if (ws.by_sum != nullptr) task.found.back().by_sum.assign(ws.by_sum, ws.by_sum + kSumSlots);
  Pool& pool = *slot->pool;
  std::lock_guard<std::mutex> hold(pool.lock_);
  auto at = std::find(pool.window_.begin(), pool.window_.end(), slot->task);
  if (at == pool.window_.end()) return;
  if (!pool.s_->least_mobile_first) {
    // Everything after it runs on with the solution's length: in the
    // designed order the subtrees a lower limit enters are a part of those
    // listed, in the same order, and one without a solution counts what it
    // would have counted under the lower limit.
    for (++at; at != pool.window_.end(); ++at) pool.Lower(**at, g);
    pool.producer.limit = std::min(pool.producer.limit, g);
    pool.done_.notify_all();
    return;
  }
  // In the optimal solve's order a lower limit changes the order of the
  // listing: the earliest subtree with a solution decides what is listed
  // again.
  auto pending = std::find(pool.window_.begin(), pool.window_.end(), pool.restart_);
  if (pool.restart_ == nullptr || at <= pending) {
    pool.restart_ = slot->task;
    pool.restart_limit_ = g;
  }
  pool.done_.notify_all();
}

// A search thread's poll: a lower limit found by an earlier subtree.
void TakeCap(Searcher& ws, int) {
  ws.control->fetch_and(~kSearchProgress);
  Task& task = *static_cast<ThreadSlot*>(ws.owner)->task;
  const int cap = task.cap.load();
  if (cap < ws.FlipLimit) {
    ws.FlipLimit = cap;
    task.lowered = true;
  }
}

// The search thread's slot, for the split hook.
thread_local ThreadSlot* t_slot = nullptr;

void SplitHere(const SearchPoint& point) {
  Task& task = *t_slot->task;
  task.point = point;
  task.has_point = true;
  task.control.store(kSearchStop);
}

void RunSearchThread(void* arg) {
  auto* slot = static_cast<ThreadSlot*>(arg);
  t_slot = slot;
  slot->pool->ThreadLoop(slot);
}

void Pool::ThreadLoop(ThreadSlot* slot) {
  Searcher& ws = *slot->searcher;
  std::unique_lock<std::mutex> hold(lock_);
  slot->clock = ThreadCpuClock();
  for (;;) {
    if (Startable(slot)) {
      Expand();
      Preempt();
    }
    std::shared_ptr<Task> task = Startable(slot) ? Unstarted() : nullptr;
    // The leftmost work first: a subtree running before the first one not
    // started hands back its rest, which comes before that one in the
    // search's order, is more likely to be searched with the right limit
    // and is what the walk waits for. Its parts come within a few nodes
    // unless it is in a tight subtree that takes no points (Splittable).
    if (task != nullptr && SplitBefore(task.get())) {
      ++idle_;
      work_.wait_for(hold, std::chrono::microseconds(kSplitWaitMicros));
      --idle_;
      continue;
    }
    if (task == nullptr) {
      bool counted = Startable(slot);
      if (counted) {
        ++idle_;
        done_.notify_all();  // the walk may split a running subtree for it
      }
      work_.wait(hold);
      if (counted) --idle_;
      continue;
    }
    task->started = true;
    task->running = true;
    ++window_running_;
    task->started_at = std::chrono::steady_clock::now();
    // The walk waiting for it asks it for its rest when it has run a while.
    if (task == window_.front()) done_.notify_all();
    ++running_;
    slot->task = task;
    ws.unit = s_->unit;
    ws.least_mobile_first = s_->least_mobile_first;
    SearchFunction search = search_;
    hold.unlock();
    ws.start_path = task->path;
    ws.start_depth = task->depth;
    ws.FlipLimit = task->limit;
    task->cap.store(task->limit);
    ws.NodeCount = 0;
    // Only the designed order takes a subtree searched under a higher limit.
    ws.by_sum = s_->least_mobile_first ? nullptr : task->by_sum;
    ws.control = &task->control;
    ws.checkpoint_wanted = &task->split;
    ws.tight_point_limit = tight_points_ ? task->limit : 0;
    const uint64_t split_after = s_->least_mobile_first ? 0 : g_split_after.load();
    ws.NodeTriggerAt = split_after != 0 ? split_after : UINT64_MAX;
    ws.trigger_bits = split_after != 0 ? kTriggerCheckpoint : 0;
    const uint64_t cpu_start = CpuClockMicros(slot->clock);
    search(ws);
    task->cpu_micros = CpuClockMicros(slot->clock) - cpu_start;
    hold.lock();
    task->nodes = ws.NodeCount;
    task->exit_limit = ws.FlipLimit;
    task->running = false;
    if (task->in_window) --window_running_;
    task->done = true;
    if (task->has_point) to_expand_.push_back(task);
    --running_;
    slot->task.reset();
    done_.notify_all();
  }
}

bool Pool::Begin(Searcher& s, SearchFunction search, int threads) {
  std::unique_lock<std::mutex> hold(lock_);
  while (static_cast<int>(slots_.size()) < threads) {
    auto slot = std::make_unique<ThreadSlot>();
    slot->pool = this;
    slot->index = static_cast<int>(slots_.size());
    slot->searcher = std::make_unique<Searcher>();
    Searcher& ws = *slot->searcher;
    ws.checkpoint_hook = SplitHere;
    ws.unit_point = false;
    ws.on_solution = KeepFound;
    ws.on_progress = TakeCap;
    ws.owner = slot.get();
    ThreadGate* gate = nullptr;
    pid_t tid = 0;
    if (CreateGatedThread(kThreadStackBytes, RunSearchThread, slot.get(), &gate, &tid) != 0) break;
    if (void (*place)(pid_t) = g_place.load()) place(tid);
    {
      std::lock_guard<std::mutex> alive(g_alive_lock);
      g_alive.push_back(tid);
    }
    slots_.push_back(std::move(slot));
    OpenThreadGate(gate, true);
  }
  if (slots_.empty()) return false;
  s_ = &s;
  search_ = search;
  unit_limit_ = s.FlipLimit;
  tight_points_ =
      search == StartFastSearch && !s.least_mobile_first && FastSearchTakesTightPoints(s.unit->Size);
  used_ = std::min(threads, static_cast<int>(slots_.size()));
  limit_ = static_cast<size_t>(used_ * kWindowPerThread);
  if (live_ == nullptr) live_ = std::make_unique<Searcher>();
  window_.clear();
  ChangedFrom(0);
  window_running_ = 0;
  to_expand_.clear();
  restart_.reset();
  // Each thread takes its clock when it first runs; until then it has not
  // searched anything of this search.
  taken_micros_.store(0);
  active_ = true;
  return true;
}

void Pool::End() {
  std::unique_lock<std::mutex> hold(lock_);
  active_ = false;
  for (const std::shared_ptr<Task>& task : window_) Leave(*task);
  window_.clear();
  ChangedFrom(0);
  to_expand_.clear();
  restart_.reset();
  work_.notify_all();
  while (running_ > 0) done_.wait(hold);
  s_ = nullptr;
}

uint64_t Pool::CpuMicros() { return taken_micros_.load(std::memory_order_relaxed); }

// Throws away window_[from] and every later subtree (a running one stops).
void Pool::Discard(size_t from) {
  for (size_t i = from; i < window_.size(); ++i) Leave(*window_[i]);
  window_.erase(window_.begin() + static_cast<std::ptrdiff_t>(from), window_.end());
  ChangedFrom(from);
}

// A subtree leaves the window: it stops when it runs. Under lock_.
void Pool::Leave(Task& task) {
  task.control.store(kSearchStop);
  task.in_window = false;
  if (task.running) --window_running_;
}

// Throws away the first count subtrees (a running one stops). Under lock_.
void Pool::DropFront(size_t count) {
  for (size_t i = 0; i < count; ++i) Leave(*window_[i]);
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(count));
  Dropped(count);
}

// Has task, listed after a subtree that found a solution of length limit,
// search with that limit: from its start when it has not started, from its
// next node when it runs. Under lock_.
void Pool::Lower(Task& task, int limit) {
  if (task.root_sum >= limit) {
    // Under that limit it is its root alone (see Take): not searched.
    if (!task.started) {
      task.started = task.done = true;
    } else if (task.running) {
      task.control.store(kSearchStop);
    }
  } else if (!task.started) {
    task.limit = std::min(task.limit, limit);
  } else if (task.running && limit < task.cap.load()) {
    task.cap.store(limit);
    task.control.fetch_or(kSearchProgress);
  }
}

// Lists subtrees until the window is full or the walk ends. Under lock_.
void Pool::Produce() {
  if (restart_ != nullptr) {
    auto at = std::find(window_.begin(), window_.end(), restart_);
    if (at != window_.end()) {
      // Its own rest, listed with the limit at its point, stays.
      ++at;
      while (at != window_.end() && ListedBy(**at, restart_.get())) ++at;
      Discard(static_cast<size_t>(at - window_.begin()));
      producer = restart_->after;
      producer.limit = restart_limit_;
    }
    restart_.reset();
  }
  bool added = false;
  while (window_.size() < limit_ && Next(producer, nullptr) == Step::kTask) {
    // (The test seam's higher limit stays within what a path can hold.)
    const int limit = std::min(producer.limit + (s_->least_mobile_first ? 0 : g_listing_slack.load()),
                               std::max(producer.limit, kMaxFlipCount));
    window_.push_back(ListedAt(producer, limit));
    added = true;
  }
  if (added) work_.notify_all();
}

// Lists the rest of every subtree that handed it back after its point,
// right after it, with the limit at the point. Under lock_.
void Pool::Expand() {
  bool added = false;
  for (const std::shared_ptr<Task>& split : to_expand_) {
    auto at = std::find(window_.begin(), window_.end(), split);
    if (at == window_.end()) continue;  // thrown away meanwhile
    const size_t i = static_cast<size_t>(at - window_.begin());
    Task& task = *split;
    TopWalk rest = task.after;
    size_t outside = rest.levels.size();
    Descend(&rest, task.point, task.depth - 1, TightAt(task));
    rest.limit = task.point.FlipLimit;
    std::vector<std::shared_ptr<Task>> listed;
    while (Next(rest, nullptr) == Step::kTask && rest.levels.size() > outside) {
      listed.push_back(ListedAt(rest, rest.limit));
      listed.back()->origin = window_[i];
    }
    // The parts are searched before anything listed after the subtree.
    window_.insert(window_.begin() + static_cast<std::ptrdiff_t>(i) + 1, listed.begin(), listed.end());
    ChangedFrom(i + 1);
    added = added || !listed.empty();
  }
  to_expand_.clear();
  if (added) work_.notify_all();
}

// Asks the earliest running subtree before first that was not asked yet to
// hand back its rest. Under lock_.
bool Pool::SplitBefore(const Task* first) {
  int running = 0;
  for (size_t i = FirstNotDone(); i < window_.size(); ++i) {
    const std::shared_ptr<Task>& task = window_[i];
    if (task.get() == first || running == window_running_) return false;
    if (!task->running) continue;
    ++running;
    if (task->RanFor(kMinSplitAgeMicros) && AskSplit(*task)) return true;
  }
  return false;
}

// Asks a running subtree to hand back its rest: first at a node a few levels
// below its root, where the rest is a few big parts, and when that takes
// long, at any node that takes points. False when that was asked already.
// Under lock_.
bool Pool::AskSplit(Task& task) {
  if (!Splittable(task)) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!task.split_asked) {
    task.split_asked = true;
    task.split_asked_at = now;
    task.split.store(static_cast<uint32_t>(2 + task.depth + kSplitLevels));
    return true;
  }
  if (task.split_anywhere || now < AnywhereDue(task)) return false;
  task.split_anywhere = true;
  task.split.store(1);
  return true;
}

// Whether a running subtree can hand back its rest. A tight root has only
// tight nodes below it, which take points only where the search says so,
// and only under the limit the subtree started with; a root at the limit
// is its root alone. Under lock_.
bool Pool::Splittable(const Task& task) const {
  const int cap = task.cap.load(std::memory_order_relaxed);
  return task.root_sum + 1 < cap || (task.root_sum + 1 == cap && tight_points_ && cap == task.limit);
}

// When a subtree asked for its rest is asked for it at any node: a while
// after the first request, shorter once a solution has lowered the limit.
// Under lock_.
std::chrono::steady_clock::time_point Pool::AnywhereDue(const Task& task) const {
  const int micros = producer.limit < unit_limit_ ? kChainSplitAnywhereMicros : kSplitAnywhereMicros;
  return task.split_asked_at + std::chrono::microseconds(micros);
}

// When AskSplit next asks the running subtree task for its rest; never
// (the time point's maximum) when it will not. Under lock_.
std::chrono::steady_clock::time_point Pool::SplitDue(const Task& task) const {
  if (!task.running || !Splittable(task) || task.split_anywhere)
    return std::chrono::steady_clock::time_point::max();
  if (!task.split_asked) return task.started_at + std::chrono::microseconds(kMinSplitAgeMicros);
  return AnywhereDue(task);
}

// With threads idle and nothing to hand them, the earliest running
// subtrees are asked to hand back their rest. Under lock_.
void Pool::AskSplits() {
  Preempt();
  if (idle_ == 0 || Unstarted() != nullptr) return;
  int wanted = idle_;
  for (size_t i = FirstNotDone(); i < window_.size(); ++i) {
    const std::shared_ptr<Task>& task = window_[i];
    if (wanted == 0) break;
    if (!task->running) continue;
    AskSplit(*task);
    --wanted;
  }
}

// A subtree running while one before it waits to start (the rest of a
// subtree that handed it back, or one searched again) hands back its own
// rest, so that its thread comes to the earlier work: the threads work near
// the walk, where the limit is the walk's, rather than ahead of it under a
// limit that the solutions in between may still lower. Under lock_.
void Pool::Preempt() {
  // A scan of the window at most every so often: with thousands of
  // subtrees listed it would hold the lock that every thread waits for.
  const auto now = std::chrono::steady_clock::now();
  if (now - preempted_at_ < std::chrono::microseconds(kPreemptEveryMicros)) return;
  preempted_at_ = now;
  bool waiting = false;
  int running = 0;
  for (size_t i = FirstNotDone(); i < window_.size(); ++i) {
    const std::shared_ptr<Task>& task = window_[i];
    if (running == window_running_) break;  // none running further on
    if (!task->started) {
      waiting = true;
    } else if (task->running) {
      ++running;
      if (waiting) AskSplit(*task);
    }
  }
}

// Waits until head is done, answering the control word meanwhile as the
// one-thread search would at the subtree's root (depth). False when stopped.
bool Pool::Wait(const std::shared_ptr<Task>& head, int depth, bool open_parent) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    Produce();
    Expand();
    // The subtree the walk waits for, running long, hands back its rest.
    if (head->RanFor(kMinSplitAgeMicros)) AskSplit(*head);
    AskSplits();
    if (head->done) return true;
    // A checkpoint asked for meanwhile is taken where the taken part ends:
    // the node above head about to enter it, when that one is open (a
    // request the walk met in a tight node waits, as it would on one thread).
    if (open_parent && !s_->least_mobile_first &&
        s_->checkpoint_wanted->load(std::memory_order_relaxed) != 0) {
      hold.unlock();
      TakeCheckpoint(*s_, depth - 1, static_cast<uint32_t>(s_->FlipPath[depth - 1]));
      hold.lock();
      continue;
    }
    uint32_t control = s_->control->load(std::memory_order_relaxed);
    if (control & kSearchStop) return false;
    if (control != 0) {
      hold.unlock();
      s_->on_progress(*s_, depth);
      hold.lock();
      continue;
    }
    // Until a subtree ends, a solution comes, head starts or is due to be
    // asked for its rest, or a while (the control word is polled).
    const auto now = std::chrono::steady_clock::now();
    done_.wait_until(hold, std::min(now + std::chrono::milliseconds(20),
                                    std::max(SplitDue(*head), now + std::chrono::microseconds(100))));
  }
}

// The subtree the trigger falls in, searched again on this thread with s's
// trigger, reports and checkpoints, from s's count.
bool Pool::TakeLive(const TopWalk& w, int depth, int limit) {
  Searcher& live = *live_;
  live.unit = s_->unit;
  live.least_mobile_first = s_->least_mobile_first;
  live.control = s_->control;
  live.checkpoint_wanted = s_->checkpoint_wanted;
  live.checkpoint_hook = s_->checkpoint_hook;
  live.on_solution = s_->on_solution;
  live.on_progress = s_->on_progress;
  live.owner = s_->owner;
  live.NodeTriggerAt = s_->NodeTriggerAt;
  live.trigger_bits = s_->trigger_bits;
  live.resume = nullptr;
  live.start_path = w.path;
  live.start_depth = depth;
  live.FlipLimit = limit;
  live.NodeCount = s_->NodeCount;
  search_(live);
  s_->NodeCount = live.NodeCount;
  s_->FlipLimit = live.FlipLimit;
  s_->NodeTriggerAt = live.NodeTriggerAt;
  s_->trigger_bits = live.trigger_bits;
  return (s_->control->load() & kSearchStop) == 0;
}

// The subtree at the front of the window once it holds the one at w's path
// (depth) to be searched with limit, the walk's: the ones before it, which
// the walk's lower limit does not enter, are thrown away; when the window
// does not hold it, the listing starts again there. Under lock_.
std::shared_ptr<Task> Pool::Head(TopWalk& w, int depth, int limit) {
  size_t at = 0;
  if (s_->least_mobile_first) {
    // A subtree of the optimal solve's order is taken only as it was listed.
    if (!window_.empty() && !window_.front()->Same(w.path, depth, limit)) at = window_.size();
  } else {
    while (at < window_.size() && !window_[at]->At(w.path, depth)) ++at;
    // Listed with a limit below the walk's (no solution before it lowers
    // it that far after all): listed again.
    if (at < window_.size() && window_[at]->limit < limit) at = window_.size();
  }
  if (at < window_.size()) {
    DropFront(at);
  } else {
    Discard(0);
    restart_.reset();
    producer = w;
    producer.BackToTask();
    producer.limit = limit;
    Produce();
  }
  return window_.front();
}

bool Pool::Take(TopWalk& w) {
  int depth = w.TaskDepth();
  int limit = s_->FlipLimit;
  // The path to the subtree's root, which the reports made while waiting
  // for it show.
  std::copy(w.path, w.path + depth, s_->FlipPath);
  // The poll of the subtree's root, as the one-thread search makes it when
  // it enters the node.
  for (;;) {
    uint32_t control = s_->control->load(std::memory_order_relaxed);
    if (control == 0) break;
    if (control & kSearchStop) return false;
    s_->on_progress(*s_, depth);
  }
  if (depth + w.task_h >= limit) {
    // Entered as a tight node's child after a solution lowered the limit,
    // the subtree is its root alone: nothing to wait for.
    if (s_->NodeTriggerAt == s_->NodeCount + 1) return TakeLive(w, depth, limit);
    ++s_->NodeCount;
    return true;
  }
  std::shared_ptr<Task> head;
  Reading reading;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      head = Head(w, depth, limit);
    }
    if (!Wait(head, depth, !w.levels.back().tight)) return false;
    reading = Read(*head, limit);
    if (reading.usable) break;
    // Searched again with the walk's limit, its own rest with it.
    std::lock_guard<std::mutex> hold(lock_);
    size_t end = 1;
    while (end < window_.size() && ListedBy(*window_[end], head.get())) ++end;
    DropFront(end);
    window_.push_front(ListedAt(w, limit));
    ChangedFrom(0);
    work_.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    window_.pop_front();
    Dropped(1);
  }
  // The walk's count of the subtree's nodes up to a point of its own
  // search: that point's own count, shifted.
  const uint64_t base = s_->NodeCount;
  const uint64_t end_count = base + reading.before + (head->nodes - reading.own_before);
  if (s_->NodeTriggerAt > base && s_->NodeTriggerAt <= end_count) return TakeLive(w, depth, limit);
  const uint64_t counted = end_count - base;
  taken_micros_.fetch_add(
      reading.exact || head->nodes == 0
          ? head->cpu_micros
          : static_cast<uint64_t>(static_cast<double>(head->cpu_micros) * static_cast<double>(counted) /
                                  static_cast<double>(head->nodes)),
      std::memory_order_relaxed);
  for (size_t i = reading.first; i < head->found.size(); ++i) {
    const Found& f = head->found[i];
    std::copy(f.path.begin(), f.path.end(), s_->FlipPath);
    s_->NodeCount = base + reading.before + (f.nodes - reading.own_before);
    s_->FlipLimit = f.g;
    s_->on_solution(*s_, f.g);
    // A report may stop the unit (a solution that does not sort the stack,
    // or the optimal solve's first one): nothing after it counts.
    if (s_->control->load() & kSearchStop) return false;
  }
  s_->NodeCount = end_count;
  if (reading.first < head->found.size()) s_->FlipLimit = head->exit_limit;
  // A subtree that handed back its rest: the walk goes on down to its point.
  if (head->has_point) Descend(&w, head->point, depth - 1, reading.exact ? TightAt(*head) : limit);
  return true;
}

// Never destroyed: its threads wait on it until the process ends.
Pool& SharedPool() {
  static Pool* pool = new Pool;
  return *pool;
}
std::mutex g_search_lock;

// The unit's time: what it had when it started (a resumed unit's earlier
// runs), the computing time of the calling thread since and that of the
// subtrees taken (Pool::CpuMicros).
struct UnitTime {
  Pool* pool;
  uint32_t before;
  uint64_t own_start;
  clockid_t own;
};

void SyncUnitTime(void* arg) {
  auto* t = static_cast<UnitTime*>(arg);
  if (FakeClockInstalled()) return;  // tests hold the time still
  uint64_t micros = t->pool->CpuMicros() + (CpuClockMicros(t->own) - t->own_start);
  Counters.StartTick = TickCount() - (t->before + static_cast<uint32_t>(micros / 1000u));
}

// While a parallel search runs on this thread: its time, and the reports
// and the checkpoint hook it wraps so that they show the unit's time.
thread_local UnitTime* t_time = nullptr;
thread_local void (*t_progress)(Searcher&, int) = nullptr;
thread_local CheckpointHook t_hook = nullptr;
thread_local SearchPoint t_point;

void TimedProgress(Searcher& s, int g) {
  SyncUnitTime(t_time);
  t_progress(s, g);
}

void TimedCheckpoint(const SearchPoint& point) {
  SyncUnitTime(t_time);
  t_point = point;
  t_point.milliseconds = TickCount() - Counters.StartTick;
  t_hook(t_point);
}

}  // namespace

void SetSearchThreads(int threads) { g_threads.store(threads); }

void SetListingSlack(int flips) { g_listing_slack.store(std::max(0, flips)); }

void SetSplitAfter(uint64_t nodes) { g_split_after.store(nodes); }

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int SearchThreads() {
  int threads = g_threads.load();
  if (threads <= 0) threads = UsableProcessors();
  return std::max(1, threads);
}

void SetSearchThreadPlacement(void (*place)(pid_t tid)) { g_place.store(place); }

void PlaceSearchThreads() {
  void (*place)(pid_t) = g_place.load();
  if (place == nullptr) return;
  std::lock_guard<std::mutex> alive(g_alive_lock);
  for (pid_t tid : g_alive) place(tid);
}

void StartParallelSearch(Searcher& s, SearchFunction search, int threads) {
  StartNode node;
  {
    // The root as the one-thread search sees it; its start is repeated by
    // search itself when nothing is shared.
    int depth = s.start_depth;
    s.start_depth = 0;
    const SearchPoint* resume = s.resume;
    uint64_t nodes = s.NodeCount;
    int limit = s.FlipLimit;
    PrepareStart(s, &node);
    // (A resumed search in the least-mobile-first order has no walk to go
    // down: that order takes no checkpoints.)
    if (threads <= 1 || node.h == 0 || (resume == nullptr && node.h + 1 > s.FlipLimit) || depth != 0 ||
        (resume != nullptr && s.least_mobile_first)) {
      s.start_depth = depth;
      s.NodeCount = nodes;
      s.FlipLimit = limit;
      search(s);
      return;
    }
  }
  // One parallel search at a time; another one meanwhile runs alone.
  std::unique_lock<std::mutex> only(g_search_lock, std::try_to_lock);
  Pool& pool = SharedPool();
  if (!only.owns_lock() || !pool.Begin(s, search, threads)) {
    search(s);
    return;
  }
  RunningSearch running(s);
  int cut = ChooseCut(node, s.FlipLimit, threads * kCutTasksPerThread, s.least_mobile_first);
  UnitTime time{&pool, TickCount() - Counters.StartTick, 0, ThreadCpuClock()};
  time.own_start = CpuClockMicros(time.own);
  t_time = &time;
  t_progress = s.on_progress;
  t_hook = s.checkpoint_hook;
  s.on_progress = TimedProgress;
  if (t_hook != nullptr) s.checkpoint_hook = TimedCheckpoint;
  TopWalk walk;
  StartWalk(&walk, node, cut, s.least_mobile_first, s.FlipLimit);
  bool go = true;
  if (s.resume != nullptr) {
    // Every node above the point's child was open when it was entered,
    // the root too, even where the point's lower limit makes it tight now.
    walk.levels.back().tight = false;
    Descend(&walk, *s.resume, 0);
  } else {
    // The root's entry: its poll and its count (it is no solution and not cut).
    go = Poll(s, walk, 0);
    if (go && ++s.NodeCount == s.NodeTriggerAt) s.FireTrigger();
  }
  while (go) {
    Step step = Next(walk, &s);
    if (step != Step::kTask) break;
    go = pool.Take(walk);
  }
  pool.End();
  SyncUnitTime(&time);
  s.on_progress = t_progress;
  s.checkpoint_hook = t_hook;
  t_time = nullptr;
}

void StartUnitSearch(Searcher& s) { StartParallelSearch(s, StartFastSearch, SearchThreads()); }
