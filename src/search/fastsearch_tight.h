// The walk of a tight subtree, written once over a vector representation of
// the stack (V) and compiled for each instruction set in its own source file,
// inside that file's anonymous namespace.
//
// Below a tight node every node is tight or cut at once: its children keep
// the depth-plus-bound sum, and FlipLimit only falls. For stacks of up to 63
// values that whole subtree runs with the stack held in vector registers: a
// flip makes the child's stack from its parent's, the candidates of a node
// are found and checked in a few vector comparisons, and nothing is undone:
// a node's second child waits in a small stack of its own. The walk is a
// loop without calls; the reports run between two calls of it.
//
// V provides the type State (a stack in registers, with whatever else a
// child is made from) and two functions:
//   Pending<State> V::Root(Searcher& st, int g, int h, uint32_t prev): the
//     node whose stack is in st.Positions(), with its children found;
//   Pending<State> V::Child(const Pending<State>& n, uint32_t q): the child
//     of n made by the flip whose value below the lower edge sits at q, with
//     its own children found.
// A set of children is a bit set of those positions q: the flips whose value
// below the lower edge is a neighbour of the top, whose value at the edge is
// not already a neighbour of it, and that do not bring back the previous top.
// No bound at the lowest unsorted position m is needed: below it every value
// sits on its successor (or the floor), so a flip reaching there is blocked
// as a flip onto a neighbour. Below the subtree's root the test against the
// previous top is needed neither: a tight flip puts the top onto a
// neighbour, so the flip that would undo it is blocked the same way.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "search/fastsearch_body.h"

namespace {

using namespace fastsearch;

// A node of the tight subtree, made by its parent but not yet entered: its
// stack, its children (found when it was made), its depth and bound, and
// its top (the previous top of its children).
template <class State>
struct alignas(64) Pending {
  State z;
  uint64_t take;
  int g, h;
  uint32_t t;
};

// Why the walk stopped: done, stopped, or a report is due at the node being
// entered.
enum class Event { kDone, kStopped, kPoll, kSolution, kTrigger };

// Where the walk goes on: the next waiting node, the poll of the node being
// entered, or that node's children (it has been counted).
enum class Resume { kNext, kPoll, kCounted };

// Makes the report that Run's event asks for at the node of depth g being
// entered and says where Run goes on; false when the event ends the walk
// (*stopped then tells whether it was stopped).
inline bool AnswerEvent(Searcher& st, Event event, int g, Resume* resume, bool* stopped) {
  switch (event) {
    case Event::kDone:
    case Event::kStopped:
      *stopped = event == Event::kStopped;
      return false;
    case Event::kPoll:
      st.on_progress(st, g);
      *resume = Resume::kPoll;  // the node polls again before it goes on
      break;
    case Event::kSolution:
      st.FlipLimit = g;
      st.on_solution(st, g);
      *resume = Resume::kNext;
      break;
    case Event::kTrigger:
      st.FireTrigger();
      *resume = Resume::kCounted;
      break;
  }
  return true;
}

inline uint32_t HighestSet(uint64_t x) { return 63u - static_cast<uint32_t>(__builtin_clzll(x)); }

template <class V>
struct TightWalk {
  using Node = Pending<typename V::State>;

  // The walk's whole state, kept in registers while it runs and here while a
  // report runs: the node being entered, its first child (made when the node
  // has children), and the count of waiting nodes. A walk of tight children
  // of an open node (FromOpen) also keeps the lower edges of the children
  // still to come, their depth and bound, and the open node's top.
  struct alignas(64) Walk {
    Node node, first;
    int waiting;
    Resume resume;
    uint64_t roots = 0;
    int root_g = 0, root_h = 0;
    uint32_t parent_top = 0;
  };

  // A tight node has at most two children (the flips onto t - 1 and t + 1);
  // when it has two, the second is made at once and waits here while the
  // first one's subtree is searched. Each waiting node has a bound at least 1
  // below the one before it, so the bound at the subtree's root (at most 63)
  // bounds their number. They wait in the searcher's walk space.
  static constexpr int kWaiting = 64;
  static_assert(sizeof(Node) * kWaiting <= Searcher::kWalkBytes);
  static Node* Waiting(Searcher& st) { return reinterpret_cast<Node*>(st.walk); }

  // The first child of a node with children.
  static inline Node FirstChild(const Node& n) { return V::Child(n, HighestSet(n.take)); }

  // Walks the tight subtree until it is exhausted, stopped, or a report is
  // due. Nothing in here calls out, so the state stays in registers. Each
  // node's first child is made one step ahead, before the node is entered,
  // so that the test of whether a node has children reads a value known for
  // a whole step and a mispredicted branch is found out at once.
  //
  // With kRoots, once a subtree is done the walk goes on with the next of
  // w->roots (FromOpen).
  template <bool kRoots = false>
  [[gnu::noinline]] static Event Run(Searcher& st, Walk* w) {
    Node n = w->node, first = w->first;
    uint64_t roots = w->roots;
    Node* const waiting_nodes = Waiting(st);
    std::atomic<uint32_t>* const control = st.control;
    int waiting = w->waiting;
    Event event = Event::kDone;
    // Nothing else runs while the walk does, so the counter and the limit
    // stay in registers and go back to memory when it stops.
    uint64_t count = st.NodeCount;
    const uint64_t trigger = st.NodeTriggerAt;
    const int32_t limit = st.FlipLimit;
    int32_t* const path = st.FlipPath;
    switch (w->resume) {
      case Resume::kPoll:
        goto poll;
      case Resume::kCounted:
        goto counted;
      case Resume::kNext:
        goto next;
    }
    for (;;) {
      path[n.g - 1] = static_cast<int32_t>(n.t);
    poll : {
      uint32_t word = control->load(std::memory_order_relaxed);
      if (word != 0) {
        event = word & kSearchStop ? Event::kStopped : Event::kPoll;
        goto done;
      }
    }
      if (n.h == 0) {
        event = Event::kSolution;
        goto done;
      }
      if (++count == trigger) {
        event = Event::kTrigger;
        goto done;
      }
    counted:
      if (n.take != 0 && n.g + n.h + 1 <= limit) {
        // A set has at most two members (the positions of t - 1 and t + 1);
        // with two, the lower waits.
        if ((n.take & (n.take - 1)) != 0)
          waiting_nodes[waiting++] = V::Child(n, static_cast<uint32_t>(__builtin_ctzll(n.take)));
        n = first;
        if (n.take != 0) first = FirstChild(n);
        continue;
      }
    next:
      if (waiting == 0) {
        if constexpr (kRoots) {
          // The next child of the open node, unless a solution has cut it.
          if (roots != 0 && w->root_g + w->root_h + 1 <= limit) {
            n = NextRoot(st, *w, &roots);
            if (n.take != 0) first = FirstChild(n);
            continue;
          }
        }
        goto done;
      }
      n = waiting_nodes[--waiting];
      if (n.take != 0) first = FirstChild(n);
    }
  done:
    st.NodeCount = count;
    w->node = n;
    w->first = first;
    w->waiting = waiting;
    w->roots = roots;
    return event;
  }

  // The child of the open node with the highest lower edge of *roots,
  // taken out of them.
  static inline Node NextRoot(Searcher& st, const Walk& w, uint64_t* roots) {
    const uint32_t j = HighestSet(*roots);
    *roots &= ~(uint64_t{1} << j);
    return V::OpenChild(st, w.root_g, w.root_h, j + 1, w.parent_top);
  }

  // The walk of an open node's tight children, two at a time: while the
  // walk of one child (A) goes on as Run's, the next child's walk (B) runs
  // beside it, step for step, so that the two chains of dependent
  // instructions overlap. B's nodes come after A's in the search's order:
  // they are counted only once A is done, and B reports nothing: at its
  // solution it waits. When A is done, B takes its place and the next child
  // starts beside it; a walk B that ends before A is followed by the next
  // child at once, its count kept for later. Only for a walk without a
  // trigger (whose count nobody watches on the way).
  //
  // Returns kDone when every child is done; otherwise *w is a walk of one
  // child at a time to go on with: A with the event due at its node (B's
  // work is dropped: its children come again after A), or B, waiting at its
  // solution once A is done (kSolution, the walk to be entered at its poll).
  [[gnu::noinline]] static Event Pair(Searcher& st, Walk* w) {
    static_assert(sizeof(Node) * 2 * kWaiting <= Searcher::kWalkBytes);
    Node* const area[2] = {Waiting(st), Waiting(st) + kWaiting};
    int side = 0;  // A's waiting nodes are in area[side], B's in the other
    Node a = w->node, af = w->first;
    int spa = w->waiting;
    uint64_t roots = w->roots;
    uint64_t count = st.NodeCount;
    std::atomic<uint32_t>* const control = st.control;
    int32_t* const path = st.FlipPath;
    int32_t b_path[kMaxPath];
    Event event = Event::kDone;
    // B: its node and first child, its waiting nodes, its count; the counts
    // of the B walks done before it; the children from the first of those
    // on (where the search goes on when B's work is dropped).
    Node b = a, bf = a;  // made by start_b before use
    int spb = 0;
    uint64_t b_count = 0, done_count = 0;
    uint64_t b_roots = roots;
    bool b_runs = false, b_waits = false;
    auto start_b = [&]() __attribute__((always_inline)) {
      b = NextRoot(st, *w, &roots);
      bf = b;
      if (b.take != 0) bf = FirstChild(b);
      spb = 0;
      b_count = 0;
      b_runs = true;
    };
    if (roots != 0) start_b();
    for (;;) {
      // A's step: Run's, without a trigger.
      path[a.g - 1] = static_cast<int32_t>(a.t);
      if (const uint32_t word = control->load(std::memory_order_relaxed); word != 0) {
        event = word & kSearchStop ? Event::kStopped : Event::kPoll;
        goto drop_b;
      }
      if (a.h == 0) {
        event = Event::kSolution;
        goto drop_b;
      }
      ++count;
      if (a.take != 0) {
        if ((a.take & (a.take - 1)) != 0)
          area[side][spa++] = V::Child(a, static_cast<uint32_t>(__builtin_ctzll(a.take)));
        a = af;
        if (a.take != 0) af = FirstChild(a);
      } else if (spa != 0) {
        a = area[side][--spa];
        if (a.take != 0) af = FirstChild(a);
      } else {
        // A is done: B's counts are the search's now, and B is A.
        count += done_count + b_count;
        done_count = 0;
        b_count = 0;
        // Without a B every child has been started (a B that ends starts
        // the next one).
        if (!b_runs && !b_waits) break;
        // B's path so far: up to its node when it waits there, else up to
        // the node's parent (the node itself is entered as A).
        const int last = b_waits ? b.g : b.g - 1;
        for (int g = w->root_g; g <= last; ++g) path[g - 1] = b_path[g - 1];
        a = b;
        af = bf;
        spa = spb;
        side ^= 1;
        if (b_waits) {
          event = Event::kSolution;
          break;
        }
        b_runs = false;
        b_roots = roots;
        if (roots != 0) start_b();
        continue;
      }
      if (!b_runs) continue;
      // B's step.
      b_path[b.g - 1] = static_cast<int32_t>(b.t);
      if (b.h == 0) {
        b_runs = false;
        b_waits = true;
        continue;
      }
      ++b_count;
      if (b.take != 0) {
        if ((b.take & (b.take - 1)) != 0)
          area[side ^ 1][spb++] = V::Child(b, static_cast<uint32_t>(__builtin_ctzll(b.take)));
        b = bf;
        if (b.take != 0) bf = FirstChild(b);
      } else if (spb != 0) {
        b = area[side ^ 1][--spb];
        if (b.take != 0) bf = FirstChild(b);
      } else {
        done_count += b_count;
        b_count = 0;
        b_runs = false;
        if (roots != 0) start_b();
      }
    }
    st.NodeCount = count;
    if (event == Event::kDone) return event;
    // B, waiting at its solution, goes on alone.
    goto single;
  drop_b:
    st.NodeCount = count;
    roots = b_roots;
  single:
    // The one walk goes on in the first area, where Run keeps its nodes.
    if (side != 0) std::copy(area[1], area[1] + spa, area[0]);
    w->node = a;
    w->first = af;
    w->waiting = spa;
    w->roots = roots;
    return event;
  }

  // Enters and searches, one after the other from the highest lower edge
  // down, the tight children of depth g and bound h that the flips with
  // lower edges in `edges` make of the open node whose stack is in
  // st.Positions() (top prev), as Node::Child and Subtree would, without
  // flipping that stack; true when stopped.
  [[gnu::noinline]] static bool FromOpen(Searcher& st, int g, int h, uint64_t edges, uint32_t prev) {
    Walk w;
    w.roots = edges;
    w.root_g = g;
    w.root_h = h;
    w.parent_top = prev;
    w.node = NextRoot(st, w, &w.roots);
    st.FlipPath[g - 1] = static_cast<int32_t>(w.node.t);
    w.first = w.node;
    if (w.node.take != 0) w.first = FirstChild(w.node);
    w.waiting = 0;
    w.resume = Resume::kPoll;  // entered from its poll on, like any node of the walk
    if (w.roots != 0 && st.NodeTriggerAt == UINT64_MAX && g + h + 1 <= st.FlipLimit) {
      const Event event = Pair(st, &w);
      if (event == Event::kDone) return false;
      bool stopped = false;
      // The event is due at the node being entered, before its poll.
      if (event == Event::kSolution) {
        w.resume = Resume::kPoll;
      } else if (!AnswerEvent(st, event, w.node.g, &w.resume, &stopped)) {
        return stopped;
      }
    }
    return Answer<true>(st, &w);
  }

  // Runs the walk to its end, answering its events; true when stopped.
  template <bool kRoots = false>
  static bool Answer(Searcher& st, Walk* w) {
    bool stopped = false;
    // Each event belongs to the node being entered.
    for (;;) {
      Event event = Run<kRoots>(st, w);
      if (!AnswerEvent(st, event, w->node.g, &w->resume, &stopped)) return stopped;
    }
  }

  // Searches the children of the tight node (g, h, prev) whose stack is in
  // st.Positions(), the node itself already entered and counted; true when
  // stopped. Kept out of line: its walk record would otherwise sit in the
  // frame of every level of the recursive search, and the worker's stack is
  // small.
  [[gnu::noinline]] static bool Subtree(Searcher& st, int g, int h, uint32_t prev) {
    Walk w;
    w.node = V::Root(st, g, h, prev);
    w.first = w.node;
    if (w.node.take != 0) w.first = FirstChild(w.node);
    w.waiting = 0;
    w.resume = Resume::kCounted;  // the root was entered and counted by the caller
    return Answer(st, &w);
  }
};

}  // namespace
