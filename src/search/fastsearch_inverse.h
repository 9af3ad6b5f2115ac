// The stack of the tight walk (fastsearch_tight.h) where no byte shuffle is
// at hand (SSE2, the portable path): held by its inverse, the position of
// each value. A flip of length k then maps every position p below k to
// k - 1 - p, the same arithmetic for every byte, and the two candidates of a
// tight node are simply the positions of the top's neighbours. Only the
// child's new top, the value at the parent's lower edge, needs a search.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "search/fastsearch_tight.h"

namespace {

// Byte v is the position of value v (1 to 64, the floor included); byte 0
// and the bytes of values beyond the floor hold kNoPosition, which no flip
// moves and no position equals, so that the neighbours of any value in the
// stack can be looked up without a test.
constexpr int kInverseBytes = 80;
struct alignas(16) InverseState {
  uint8_t at[kInverseBytes];
};
constexpr uint8_t kNoPosition = 0x7F;

// Ops provides Flip(const uint8_t* from, uint8_t* to, uint32_t k), the
// inverse after the flip of length k (all kInverseBytes bytes), and
// ValueAt(const uint8_t* at, uint32_t p), the value at position p.
template <class Ops>
struct InverseStack {
  using State = InverseState;

  // Position of value v (0 to 65), or kNoPosition for a value outside the
  // stack.
  static inline uint32_t PositionOf(const State& z, uint32_t v) { return z.at[v]; }

  // The children of the node with inverse z, top t and previous top prev:
  // the flips whose value below the lower edge is t - 1 or t + 1, whose
  // value at the edge is not already a neighbour of that one, and that do
  // not bring back prev.
  static inline uint64_t TightFlips(const State& z, uint32_t t, uint32_t prev) {
    uint64_t take = 0;
    for (uint32_t d : {t - 1, t + 1}) {
      uint32_t q = PositionOf(z, d);
      if (q < 2 || q == kNoPosition) continue;
      uint32_t edge = q - 1;
      if (PositionOf(z, d + 1) == edge || PositionOf(z, d - 1) == edge) continue;
      if (PositionOf(z, prev) == edge) continue;
      take |= uint64_t{1} << q;
    }
    return take;
  }

  // The tight node whose stack is in st.Positions(), with its children.
  static Pending<State> Root(Searcher& st, int g, int h, uint32_t prev) {
    Pending<State> p;
    const uint8_t* s = st.Positions();
    for (uint8_t& b : p.z.at) b = kNoPosition;
    for (int i = 0; i <= st.Stack.n; ++i) p.z.at[s[i]] = static_cast<uint8_t>(i);
    p.g = g;
    p.h = h;
    p.t = s[0];
    p.take = TightFlips(p.z, p.t, prev);
    return p;
  }

  // The child of n made by the flip of length q; its children are found at
  // once.
  static inline Pending<State> Child(const Pending<State>& n, uint32_t q) {
    Pending<State> p;
    Ops::Flip(n.z.at, p.z.at, q);
    p.g = n.g + 1;
    p.h = n.h - 1;
    p.t = Ops::ValueAt(n.z.at, q - 1);
    p.take = TightFlips(p.z, p.t, 0);  // the undo is blocked (fastsearch_tight.h)
    return p;
  }
};

// The inverse's operations in plain C++, eight bytes to a word. Every byte
// is below 0x80, so (k - 1) + 0x80 - x has its high bit set exactly when
// x < k, without a borrow between bytes, and k - 1 - x in its low bits.
struct ScalarInverse {
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kHigh = 0x8080808080808080ull;
  static inline void Flip(const uint8_t* from, uint8_t* to, uint32_t k) {
    uint64_t last = (k - 1) * kOnes + kHigh;
    for (int i = 0; i < kInverseBytes; i += 8) {
      uint64_t x;
      memcpy(&x, from + i, 8);
      uint64_t d = last - x;
      uint64_t moved = ((d & kHigh) >> 7) * 0xFF;
      uint64_t y = (d & ~kHigh & moved) | (x & ~moved);
      memcpy(to + i, &y, 8);
    }
  }
  static inline uint32_t ValueAt(const uint8_t* at, uint32_t p) {
    uint64_t want = p * kOnes;
    int i = 0;
    for (;; i += 8) {
      uint64_t x;
      memcpy(&x, at + i, 8);
      x ^= want;
      if (((x - kOnes) & ~x & kHigh) != 0) break;  // a zero byte: p is in this word
    }
    while (at[i] != p) ++i;
    return static_cast<uint32_t>(i);
  }
};

}  // namespace

namespace {

// The tight walk of the inverse for stacks of up to Bytes - 3 values (at
// most 61), whose positions and the neighbours of every value fit in Bytes
// bytes (32, 48 or 64, and 40 or 56 eight bytes to a word: smaller stacks move fewer bytes per flip). It
// follows TightWalk (fastsearch_tight.h) node for node, but keeps each node in a fixed slot instead of
// copying it: a node's first child goes to one of two slots that take turns, its second child onto the
// waiting stack, and a popped node is used where it lies.
//
// Ops provides Make<Bytes>(const uint8_t* from, uint8_t* to, uint32_t q):
// stores at to (which may be from) the Bytes bytes of the inverse after the
// flip of length q and returns the value at position q - 1, the child's top.
constexpr int kSmallInverse = 61;
// The candidates a tight node can take: positions 2 to 62.
constexpr uint64_t kTakeable = ~uint64_t{3} & ~(uint64_t{1} << 63);

template <class Ops, int Bytes>
struct SmallInverseWalk {
  // at[v] is the position of value v; the bytes before it are only read as
  // the "position" of value -1, which no candidate uses.
  struct alignas(16) Slot {
    uint64_t take;
    int32_t g;
    uint32_t t;
    uint8_t at[Bytes];
  };

  // Two slots and the waiting stack, in the searcher's walk space.
  static constexpr int kWaiting = 64;
  static_assert(sizeof(Slot) * (2 + kWaiting) <= Searcher::kWalkBytes);
  static Slot* Slots(Searcher& st) { return reinterpret_cast<Slot*>(st.walk); }

  struct Walk {
    Slot *node, *first, *spare;
    int waiting;
    Resume resume;
  };

  // The children of the node with inverse at and top c: the flips onto
  // c - 1 and c + 1 whose value at the edge is not already a neighbour of
  // that one. The neighbour on the top's side of each candidate is c
  // itself, at position 0, never at an edge; only the other side needs a
  // test. The undo is blocked as a flip onto a neighbour
  // (fastsearch_tight.h).
  static inline uint64_t ChildFlips(const uint8_t* at, uint32_t c) {
    uint32_t below = at[c - 1], above = at[c + 1];
    uint32_t below_out = at[static_cast<int>(c) - 2], above_out = at[c + 2];
    // A candidate's bit, cleared when its outer neighbour sits just above
    // it; both at once, since a branch here follows no pattern. A value
    // outside the stack (kNoPosition) lands on bit 63 and position 1 on bit
    // 1, which no flip takes; an outer neighbour outside the stack clears
    // only bit 0. (For the top 1 the byte before the inverse is read as the
    // neighbour of value 0, which itself lands on bit 63.)
    uint64_t one = 1;
    uint64_t take_below = (one << (below & 63u)) & ~(one << ((below_out + 1u) & 63u));
    uint64_t take_above = (one << (above & 63u)) & ~(one << ((above_out + 1u) & 63u));
    return (take_below | take_above) & kTakeable;
  }

  // Makes the child of n by the flip of length q into to (which may be n).
  [[gnu::always_inline]] static inline void Child(const Slot* n, uint32_t q, Slot* to) {
    int32_t g = n->g + 1;
    uint32_t c = Ops::template Make<Bytes>(n->at, to->at, q);
    to->take = ChildFlips(to->at, c);
    to->g = g;
    to->t = c;
  }

  static inline void Root(Searcher& st, int g, uint32_t prev, Slot* to) {
    const uint8_t* s = st.Positions();
    for (uint8_t& b : to->at) b = kNoPosition;
    for (int i = 0; i <= st.Stack.n; ++i) to->at[s[i]] = static_cast<uint8_t>(i);
    to->g = g;
    to->t = s[0];
    uint64_t take = 0;
    for (uint32_t d : {to->t - 1, to->t + 1}) {
      uint32_t q = d < Bytes ? to->at[d] : kNoPosition;
      if (q < 2 || q == kNoPosition) continue;
      uint32_t edge = q - 1;
      if (to->at[d + 1] == edge || (d > 0 && to->at[d - 1] == edge)) continue;
      if (prev < Bytes && to->at[prev] == edge) continue;
      take |= uint64_t{1} << q;
    }
    to->take = take;
  }

  [[gnu::noinline]] static Event Run(Searcher& st, Walk* w, int sum) {
    Slot *n = w->node, *first = w->first, *spare = w->spare;
    Slot* const waiting = Slots(st) + 2;
    std::atomic<uint32_t>* const control = st.control;
    int32_t* const path = st.FlipPath;
    int sp = w->waiting;
    Event event = Event::kDone;
    uint64_t count = st.NodeCount;
    const uint64_t trigger = st.NodeTriggerAt;
    // Every node below the root has depth plus bound sum; once a solution
    // has lowered the limit to sum, no node has children any more.
    const bool open = sum + 1 <= st.FlipLimit;
    switch (w->resume) {
      case Resume::kPoll:
        goto poll;
      case Resume::kCounted:
        goto counted;
      case Resume::kNext:
        goto next;
    }
    for (;;) {
      path[n->g - 1] = static_cast<int32_t>(n->t);
    poll : {
      uint32_t word = control->load(std::memory_order_relaxed);
      if (word != 0) {
        event = word & kSearchStop ? Event::kStopped : Event::kPoll;
        goto done;
      }
    }
      if (n->g == sum) {
        event = Event::kSolution;
        goto done;
      }
      if (++count == trigger) {
        event = Event::kTrigger;
        goto done;
      }
    counted:
      if (n->take != 0 && open) {
        uint64_t take = n->take;
        // With two children the lower waits; it is made from n before the
        // first child takes n's turn.
        if ((take & (take - 1)) != 0) Child(n, static_cast<uint32_t>(__builtin_ctzll(take)), &waiting[sp++]);
        n = first;
        first = spare;
        spare = n;
        if (n->take != 0) Child(n, HighestSet(n->take), first);
        continue;
      }
    next:
      if (sp == 0) goto done;
      n = &waiting[--sp];
      if (n->take != 0) Child(n, HighestSet(n->take), first);
    }
  done:
    st.NodeCount = count;
    w->node = n;
    w->first = first;
    w->spare = spare;
    w->waiting = sp;
    return event;
  }

  // As TightWalk::Subtree: the children of the tight node (g, h, prev) whose
  // stack is in st.Positions(), the node itself already entered and counted.
  static bool Subtree(Searcher& st, int g, int h, uint32_t prev) {
    Walk w;
    Slot* slots = Slots(st);
    Root(st, g, prev, &slots[0]);
    w.node = &slots[0];
    w.first = &slots[1];
    w.spare = &slots[0];
    if (w.node->take != 0) Child(w.node, HighestSet(w.node->take), w.first);
    w.waiting = 0;
    w.resume = Resume::kCounted;
    const int sum = g + h;
    bool stopped = false;
    for (;;) {
      Event event = Run(st, &w, sum);
      if (!AnswerEvent(st, event, w.node->g, &w.resume, &stopped)) return stopped;
    }
  }
};

// Make for the portable path, eight bytes to a word (see ScalarInverse).
// The child's top is the one value whose position becomes 0, a zero byte.
// The words go from the last to the first, each one's finds shifted one
// bit further down into one word, so that the lowest set bit,
// 8 * byte + 7 - word, names the value: one shift and one OR a word.
struct ScalarMake {
  static constexpr int kWidth = 8;
  static constexpr uint64_t kOnes = ScalarInverse::kOnes;
  static constexpr uint64_t kHigh = ScalarInverse::kHigh;
  template <int Bytes>
  [[gnu::always_inline]] static inline uint32_t Make(const uint8_t* from, uint8_t* to, uint32_t q) {
    uint64_t last = (q - 1) * kOnes + kHigh;
    uint64_t found = 0;
    // 0x7F in a register: a constant multiplier is turned into a shift and
    // a subtraction, one instruction more than the multiplication.
    uint64_t seven = 0x7F;
    asm("" : "+r"(seven));
#pragma GCC unroll 8
    for (int i = Bytes / 8 - 1; i >= 0; --i) {
      uint64_t x;
      memcpy(&x, from + 8 * i, 8);
      uint64_t d = last - x;
      // 0x7F in each byte the flip moves (the high bit of d set): every
      // position is below 0x80, so the low seven bits of d, q - 1 - x, are
      // the whole moved byte.
      uint64_t low = ((d >> 7) & kOnes) * seven;
      uint64_t y = x ^ ((x ^ d) & low);
      memcpy(to + 8 * i, &y, 8);
      // The new top's byte is the only 0; every byte is below 0x80, so only
      // a zero byte borrows into its high bit, and the lowest such is exact.
      uint64_t zero = (y - kOnes) & kHigh;
      // Kept as one value: left alone, the compiler holds every word's finds
      // until the end and runs out of registers.
      asm("" : "+r"(zero));
      found = (found >> 1) | zero;
    }
    uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(found));
    return (7u - (bit & 7u)) * 8u + (bit >> 3);
  }
};

// kLastRows.row[k] holds k - 1 in every byte: a row is one load, a splat
// several instructions.
struct SplatRows {
  alignas(16) uint8_t row[64][16];
};
constexpr SplatRows MakeSplatRows() {
  SplatRows r{};
  for (int k = 0; k < 64; ++k)
    for (int i = 0; i < 16; ++i) r.row[k][i] = static_cast<uint8_t>(k - 1);
  return r;
}
constexpr SplatRows kLastRows = MakeSplatRows();

// The compiler's own 16-byte vectors: SSE2 on x86-64, NEON on ARM, and
// split into what the target has elsewhere. All positions are below 0x80,
// so the comparisons may be signed, which every vector unit has.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef int8_t Signed16 __attribute__((vector_size(16)));

alignas(16) constexpr uint8_t kByteIndex[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// The inverse after the flip as on SSE2. The child's top is the one value
// whose position was q - 1: its index is kept where the comparison holds,
// every other byte is zero, and the sixteen bytes are added up at the end.
struct VectorMake {
  static constexpr int kWidth = 16;
  template <int Bytes>
  [[gnu::always_inline]] static inline uint32_t Make(const uint8_t* from, uint8_t* to, uint32_t q) {
    Signed16 last;
    memcpy(&last, kLastRows.row[q & 63u], 16);
    Signed16 found{};
#pragma GCC unroll 4
    for (int i = 0; i < Bytes; i += 16) {
      Signed16 x, index;
      memcpy(&x, from + i, 16);
      memcpy(&index, kByteIndex + i, 16);
      Signed16 d = (Signed16)((Bytes16)last - (Bytes16)x);
      Signed16 y = x > last ? x : d;
      memcpy(to + i, &y, 16);
      found |= (x == last) & index;
    }
    // One byte of the sixteen is not zero: the multiplication adds all
    // eight of the halves' OR into the top byte.
    uint64_t half[2];
    memcpy(half, &found, 16);
    return static_cast<uint32_t>(((half[0] | half[1]) * 0x0101010101010101ull) >> 56);
  }
};

}  // namespace
