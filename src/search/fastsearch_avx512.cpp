// The fast search for processors with AVX-512 VBMI, chosen at run time.
//
// Below a tight node every node is tight or cut at once: its children keep
// the depth-plus-bound sum, and FlipLimit only falls. For stacks of up to 63
// values that whole subtree runs with the stack held in one 64-byte vector:
// a flip is one byte permutation of it, the candidates of a node are found
// and checked in a few vector comparisons, and nothing is undone: a node's
// second child waits in a small stack of its own. The walk is a loop without
// calls; the reports run between two calls of it. Open nodes and larger
// stacks use the AVX2 operations.
#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2,avx512f,avx512bw,avx512vbmi,bmi,bmi2,lzcnt")
// GCC 12's AVX-512 headers start some results from a deliberately undefined
// vector, which its own warnings then report once inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "search/fastsearch_avx2ops.h"
#include "search/fastsearch_body.h"

namespace {

using namespace fastsearch;

alignas(64) const uint8_t kIotaBytes[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                            16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                            32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                            48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// Loaded where used: a vector constant built at start-up would run AVX-512
// code on every processor.
inline __m512i Iota() { return _mm512_load_si512(kIotaBytes); }

inline __m512i Splat(uint32_t v) { return _mm512_set1_epi8(static_cast<char>(v)); }

// Byte q of the result is byte q - 1 of x (the value just above position q).
inline __m512i Above(__m512i x) { return _mm512_permutexvar_epi8(_mm512_sub_epi8(Iota(), Splat(1)), x); }

// Row k of each table is a byte permutation of the stack for the flip of
// length k: the flipped stack itself (byte i < k takes byte k - 1 - i), the
// flipped stack shifted down by one (the value above each position), and
// the flipped stack's top in every byte. The child's three vectors then come
// from its parent's stack side by side, which keeps them off one another's
// path; a table load is also quicker than building a row from k.
struct FlipRows {
  alignas(64) uint8_t flip[64][64];
  alignas(64) uint8_t above[64][64];
  alignas(64) uint8_t top[64][64];
};
constexpr FlipRows MakeFlipRows() {
  FlipRows r{};
  for (int k = 0; k < 64; ++k) {
    for (int i = 0; i < 64; ++i) r.flip[k][i] = static_cast<uint8_t>(i < k ? k - 1 - i : i);
    for (int i = 0; i < 64; ++i) r.above[k][i] = r.flip[k][(i + 63) % 64];
    for (int i = 0; i < 64; ++i) r.top[k][i] = r.flip[k][0];
  }
  return r;
}
constexpr FlipRows kFlipRows = MakeFlipRows();

inline __m512i Permuted(const uint8_t* row, __m512i x) {
  return _mm512_permutexvar_epi8(_mm512_load_si512(row), x);
}

// The children of a tight node, as a set of the positions q just below their
// lower edges: the flips whose value below the lower edge is a neighbour of
// the top, whose value at the edge is not already a neighbour of it, and
// that do not bring back the previous top. z is the stack, up the value above
// each position, top the top in every byte. They are taken from the highest
// q down. No bound at the lowest unsorted position m is needed: below it
// every value sits on its successor (or the floor), so a flip reaching there
// is blocked as a flip onto a neighbour.
inline uint64_t TightFlips(__m512i z, __m512i up, __m512i top, uint32_t prev) {
  __m512i one = Splat(1);
  // a - b + 1 is 0 or 2 exactly when a and b are neighbours (values stay
  // below 128, so nothing wraps into that range).
  uint64_t candidates = _mm512_testn_epi8_mask(_mm512_add_epi8(_mm512_sub_epi8(z, top), one), Splat(0xFD));
  uint64_t blocked = _mm512_testn_epi8_mask(_mm512_add_epi8(_mm512_sub_epi8(up, z), one), Splat(0xFD)) |
                     _mm512_cmpeq_epi8_mask(up, Splat(prev));
  return candidates & ~blocked & ~uint64_t{3};
}

inline uint32_t TopOf(__m512i z) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(z))) & 0xFFu;
}

// A node of the tight subtree, made by its parent but not yet entered: its
// stack, its children (found when it was made), its depth and bound, and
// its top (the previous top of its children).
struct alignas(64) Pending {
  __m512i z;
  uint64_t take;
  int g, h;
  uint32_t t;
};

// A tight node has at most two children (the flips onto t - 1 and t + 1);
// when it has two, the second is made at once and waits here while the
// first one's subtree is searched. Each waiting node has a bound at least 1
// below the one before it, so the bound at the subtree's root (at most 63)
// bounds their number.
Pending g_waiting[64];

// The child of the node with stack z and top t made by the flip whose value
// below the lower edge sits at q; its children are found at once.
inline Pending MakeChild(__m512i z, uint32_t t, uint32_t q, int g, int h) {
  Pending p;
  p.z = Permuted(kFlipRows.flip[q], z);
  p.take = TightFlips(p.z, Permuted(kFlipRows.above[q], z), Permuted(kFlipRows.top[q], z), t);
  p.g = g + 1;
  p.h = h - 1;
  p.t = TopOf(p.z);
  return p;
}

// Why the walk stopped: done, stopped, or a report is due at the node being
// entered.
enum class Event { kDone, kStopped, kPoll, kSolution, kTrigger };

// Where the walk goes on: the next waiting node, the poll of the node being
// entered, or that node's children (it has been counted).
enum class Resume { kNext, kPoll, kCounted };

// The walk's whole state, kept in registers while it runs and here while a
// report runs: the node being entered, its first child (made when the node
// has children), and the count of waiting nodes.
struct alignas(64) Walk {
  Pending node, first;
  int waiting;
  Resume resume;
};

// The first child of a node with children.
inline Pending FirstChild(const Pending& n) {
  return MakeChild(n.z, n.t, 63u - static_cast<uint32_t>(_lzcnt_u64(n.take)), n.g, n.h);
}

// Walks the tight subtree until it is exhausted, stopped, or a report is due.
// Nothing in here calls out, so the state stays in registers: the reports
// run in TightSubtree between two calls. Each node's first child is made one
// step ahead, before the node is entered, so that the test of whether a node
// has children reads a value known for a whole step and a mispredicted
// branch is found out at once.
[[gnu::noinline]] Event WalkTight(Walk* w) {
  Pending n = w->node, first = w->first;
  int waiting = w->waiting;
  Event event = Event::kDone;
  switch (w->resume) {
    case Resume::kPoll:
      goto poll;
    case Resume::kCounted:
      goto counted;
    case Resume::kNext:
      goto next;
  }
  for (;;) {
    FlipPath[n.g - 1] = static_cast<int32_t>(n.t);
  poll : {
    uint32_t control = SearchControl.load(std::memory_order_relaxed);
    if (control != 0) {
      event = control & kSearchStop ? Event::kStopped : Event::kPoll;
      goto done;
    }
  }
    if (n.h == 0) {
      event = Event::kSolution;
      goto done;
    }
    if (++NodeCount == NodeTriggerAt) {
      event = Event::kTrigger;
      goto done;
    }
  counted:
    if (n.take != 0 && n.g + n.h + 1 <= FlipLimit) {
      uint32_t q = 63u - static_cast<uint32_t>(_lzcnt_u64(n.take));
      uint64_t rest = n.take & ~(uint64_t{1} << q);
      if (rest != 0) {
        uint32_t q2 = 63u - static_cast<uint32_t>(_lzcnt_u64(rest));
        g_waiting[waiting++] = MakeChild(n.z, n.t, q2, n.g, n.h);
      }
      n = first;
      if (n.take != 0) first = FirstChild(n);
      continue;
    }
  next:
    if (waiting == 0) goto done;
    n = g_waiting[--waiting];
    if (n.take != 0) first = FirstChild(n);
  }
done:
  w->node = n;
  w->first = first;
  w->waiting = waiting;
  return event;
}

// Searches the children of the tight node (g, h, prev) with stack z, the
// node itself already entered and counted; true when stopped.
bool TightSubtree(int g, int h, uint32_t prev, __m512i z) {
  Walk w;
  w.node.z = z;
  w.node.take = TightFlips(z, Above(z), _mm512_permutexvar_epi8(_mm512_setzero_si512(), z), prev);
  w.node.g = g;
  w.node.h = h;
  w.node.t = TopOf(z);
  w.first = w.node;
  if (w.node.take != 0) w.first = FirstChild(w.node);
  w.waiting = 0;
  w.resume = Resume::kCounted;  // the root was entered and counted by the caller
  for (;;) {
    // Each event belongs to the node being entered.
    switch (WalkTight(&w)) {
      case Event::kDone:
        return false;
      case Event::kStopped:
        return true;
      case Event::kPoll:
        ReportProgress(w.node.g);
        w.resume = Resume::kPoll;  // the node polls again before it goes on
        break;
      case Event::kSolution:
        FlipLimit = w.node.g;
        ReportSolution(w.node.g);
        w.resume = Resume::kNext;
        break;
      case Event::kTrigger:
        FireNodeTrigger();
        w.resume = Resume::kCounted;
        break;
    }
  }
}

struct Avx512Ops : Avx2Ops {
  static bool TightChildren(int g, int h, int, uint32_t prev) {
    return TightSubtree(g, h, prev, _mm512_load_si512(Positions()));
  }
};

}  // namespace

namespace fastsearch {
bool HaveAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2");
}
bool SearchAvx512(int g, int h, int m) { return fastsearch::Node<Avx512Ops>::Search(g, h, m, 0); }
}  // namespace fastsearch

#else
namespace fastsearch {
bool HaveAvx512() { return false; }
bool SearchAvx512(int, int, int) { return false; }
}  // namespace fastsearch
#endif
