// The fast search for processors with AVX-512 VBMI, chosen at run time.
//
// Every tight subtree of a stack of up to 63 values is walked with the stack
// in one 64-byte vector (fastsearch_tight.h): a flip is one byte permutation
// of it. Open nodes and larger stacks use the AVX2 operations.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Clang wants the target on every function that takes or returns a wide
// vector, so it goes on every function below, headers included.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,bmi,bmi2,lzcnt"))), \
                             apply_to = function)
#else
#pragma GCC target("avx2,avx512f,avx512bw,avx512vbmi,bmi,bmi2,lzcnt")
// GCC 12's AVX-512 headers start some results from a deliberately undefined
// vector, which its own warnings then report once inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "search/fastsearch_avx2ops.h"
#include "search/fastsearch_body.h"
#include "search/fastsearch_tight.h"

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
// path; a table load is also quicker than building a row from k. The rows
// are kept from k = 63 down (RowOf), so that the row of the highest
// candidate is found by its count of leading zeros alone.
struct FlipRows {
  alignas(64) uint8_t flip[64][64];
  alignas(64) uint8_t above[64][64];
  alignas(64) uint8_t top[64][64];
};
constexpr FlipRows MakeFlipRows() {
  FlipRows r{};
  for (int k = 0; k < 64; ++k) {
    const int row = 63 - k;
    for (int i = 0; i < 64; ++i) r.flip[row][i] = static_cast<uint8_t>(i < k ? k - 1 - i : i);
    for (int i = 0; i < 64; ++i) r.above[row][i] = r.flip[row][(i + 63) % 64];
    for (int i = 0; i < 64; ++i) r.top[row][i] = r.flip[row][0];
  }
  return r;
}
constexpr FlipRows kFlipRows = MakeFlipRows();
inline uint32_t RowOf(uint32_t k) { return 63u - k; }

inline __m512i Permuted(const uint8_t* row, __m512i x) {
  return _mm512_permutexvar_epi8(_mm512_load_si512(row), x);
}

// The children of a tight node as the walk's set of positions q: z is the
// stack, up the value above each position, top the top in every byte.
// The test against the previous top is the caller's.
inline uint64_t TightFlips(__m512i z, __m512i up, __m512i top) {
  __m512i one = Splat(1);
  // a - b + 1 is 0 or 2 exactly when a and b are neighbours (values stay
  // below 128, so nothing wraps into that range).
  // The two tests run side by side (a test under the other's mask would
  // wait for it: the walk is a chain of these).
  __mmask64 candidates = _mm512_testn_epi8_mask(_mm512_add_epi8(_mm512_sub_epi8(z, top), one), Splat(0xFD));
  __mmask64 blocked = _mm512_testn_epi8_mask(_mm512_add_epi8(_mm512_sub_epi8(up, z), one), Splat(0xFD));
  asm("" : "+Yk"(blocked));
  return _cvtmask64_u64(_kandn_mask64(blocked, candidates)) & ~uint64_t{3};
}

inline uint32_t TopOf(__m512i z) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(z))) & 0xFFu;
}

// The stack as one 64-byte vector, for the tight walk.
struct Avx512Stack {
  struct State {
    __m512i v;
  };

  // The tight node whose stack is in st.Positions(), with its children.
  static Pending<State> Root(Searcher& st, int g, int h, uint32_t prev) {
    Pending<State> p;
    __m512i z = _mm512_load_si512(st.Positions());
    p.z.v = z;
    __m512i up = Above(z);
    p.take = TightFlips(z, up, _mm512_permutexvar_epi8(_mm512_setzero_si512(), z)) &
             ~_mm512_cmpeq_epi8_mask(up, Splat(prev));
    p.g = g;
    p.h = h;
    p.t = TopOf(z);
    return p;
  }

  // The tight child (depth g, bound h) that the flip of length q makes of
  // the open node whose stack is in st.Positions() and whose top is prev,
  // with its children; the stack stays as it is.
  static Pending<State> OpenChild(Searcher& st, int g, int h, uint32_t q, uint32_t prev) {
    Pending<State> p;
    __m512i parent = _mm512_load_si512(st.Positions());
    __m512i z = Permuted(kFlipRows.flip[RowOf(q)], parent);
    __m512i up = Permuted(kFlipRows.above[RowOf(q)], parent);
    p.z.v = z;
    // The flip back to the parent puts prev on top again: not a child.
    p.take = TightFlips(z, up, Permuted(kFlipRows.top[RowOf(q)], parent)) &
             ~_mm512_cmpeq_epi8_mask(up, Splat(prev));
    p.g = g;
    p.h = h;
    p.t = TopOf(z);
    return p;
  }

  // The child of n made by the flip whose value below the lower edge sits at
  // q; its children are found at once.
  static inline Pending<State> Child(const Pending<State>& n, uint32_t q) {
    Pending<State> p;
    __m512i z = Permuted(kFlipRows.flip[RowOf(q)], n.z.v);
    p.z.v = z;
    // n's top lands at position q - 1, just above its neighbour at q: the
    // flip that would bring it back is blocked as a flip onto a neighbour.
    p.take =
        TightFlips(z, Permuted(kFlipRows.above[RowOf(q)], n.z.v), Permuted(kFlipRows.top[RowOf(q)], n.z.v));
    p.g = n.g + 1;
    p.h = n.h - 1;
    p.t = TopOf(z);
    return p;
  }
};

// Whether the values of a and b lane by lane are neighbours.
inline uint64_t Neighbours(__m512i a, __m512i b) {
  return _mm512_testn_epi8_mask(_mm512_add_epi8(_mm512_sub_epi8(a, b), Splat(1)), Splat(0xFD));
}

struct Avx512Ops : Avx2Ops {
  // The candidates of an open node of a stack of up to 63 values (lower
  // edges 1 to m, not the one that brings back prev, not a raising one
  // when only slack is left 1) into groups by the number of lowering flips
  // of the child, all edges at once: Node::GroupCandidates lane by lane.
  // The child of edge j has a lowering flip onto the neighbour v of its top
  // c = s[j] that stands at p when p <= j - 2 and the value below v, which
  // lands above it, is no neighbour of v, or when p >= j + 2 and the value
  // above v is none.
  static void CandidateGroups(const uint8_t* positions, int m, uint32_t prev, int slack,
                              uint64_t groups[3][2]) {
    alignas(64) uint8_t at[64];
    // at[v - 1] is the position of value v, the floor included; the lanes
    // of values beyond it are masked off below.
    _mm512_store_si512(at, _mm512_setzero_si512());
    for (int p = 0; p < 64 && positions[p] != 0xFF; ++p) at[positions[p] - 1] = static_cast<uint8_t>(p);
    const __m512i z = _mm512_load_si512(positions);
    const __m512i where = _mm512_load_si512(at);
    const __m512i iota = Iota();
    const __m512i one = Splat(1), two = Splat(2);
    const __m512i below = _mm512_permutexvar_epi8(_mm512_add_epi8(iota, one), z);
    const __m512i top = _mm512_permutexvar_epi8(_mm512_setzero_si512(), z);
    uint64_t edges = (m >= 63 ? ~uint64_t{0} : (uint64_t{2} << m) - 1) & ~uint64_t{1};
    edges &= ~_mm512_cmpeq_epi8_mask(z, Splat(prev));
    // With slack 1 a flip that breaks a pair of neighbours without making
    // one is cut.
    if (slack <= 1) edges &= ~(Neighbours(z, below) & ~Neighbours(top, below));
    uint64_t lowering[2];
    for (int side = 0; side < 2; ++side) {
      const __m512i v = side == 0 ? _mm512_sub_epi8(z, one) : _mm512_add_epi8(z, one);
      // Value 0 is no value (its index wraps to a lane masked off below).
      const __m512i p = _mm512_permutexvar_epi8(_mm512_sub_epi8(v, one), where);
      const uint64_t high = _mm512_cmple_epu8_mask(_mm512_add_epi8(p, two), iota);
      const uint64_t low = _mm512_cmpge_epu8_mask(p, _mm512_add_epi8(iota, two));
      const __m512i under = _mm512_permutexvar_epi8(_mm512_add_epi8(p, one), z);
      const __m512i over = _mm512_permutexvar_epi8(_mm512_sub_epi8(p, one), z);
      lowering[side] = (high & ~Neighbours(under, v)) | (low & ~Neighbours(over, v));
    }
    lowering[0] &= ~_mm512_cmpeq_epi8_mask(z, one);
    groups[0][0] = edges & ~lowering[0] & ~lowering[1];
    groups[1][0] = edges & (lowering[0] ^ lowering[1]);
    groups[2][0] = edges & lowering[0] & lowering[1];
  }

  static bool TightChildren(Searcher& st, int g, int h, int, uint32_t prev) {
    return TightWalk<Avx512Stack>::Subtree(st, g, h, prev);
  }
  static bool TightFromOpen(Searcher& st, int g, int h, uint64_t edges, uint32_t prev) {
    return TightWalk<Avx512Stack>::FromOpen(st, g, h, edges, prev);
  }
};

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace fastsearch {
bool HaveLzcnt();
bool HaveAvx512() {
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2") && HaveLzcnt();
  return have;  // asked once, as HaveAvx2
}
bool SearchAvx512(Searcher& st, int g, int h, int m, uint32_t prev, bool resume) {
  return resume ? fastsearch::Node<Avx512Ops>::Resume(st, 0, h, m, 0)
                : fastsearch::Node<Avx512Ops>::Search(st, g, h, m, prev);
}
}  // namespace fastsearch

#else
#include "search/search.h"

namespace fastsearch {
bool HaveAvx512() { return false; }
bool SearchAvx512(Searcher&, int, int, int, uint32_t, bool) { return false; }
}  // namespace fastsearch
#endif
