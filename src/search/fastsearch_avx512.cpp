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

// The children of a tight node as the walk's set of positions q: z is the
// stack, up the value above each position, top the top in every byte.
// The test against the previous top is the caller's.
inline uint64_t TightFlips(__m512i z, __m512i up, __m512i top) {
  __m512i one = Splat(1);
  // a - b + 1 is 0 or 2 exactly when a and b are neighbours (values stay
  // below 128, so nothing wraps into that range).
  uint64_t candidates = _mm512_testn_epi8_mask(_mm512_add_epi8(_mm512_sub_epi8(z, top), one), Splat(0xFD));
  uint64_t blocked = _mm512_testn_epi8_mask(_mm512_add_epi8(_mm512_sub_epi8(up, z), one), Splat(0xFD));
  return candidates & ~blocked & ~uint64_t{3};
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

  // The child of n made by the flip whose value below the lower edge sits at
  // q; its children are found at once.
  static inline Pending<State> Child(const Pending<State>& n, uint32_t q) {
    Pending<State> p;
    __m512i z = Permuted(kFlipRows.flip[q], n.z.v);
    p.z.v = z;
    // n's top lands at position q - 1, just above its neighbour at q: the
    // flip that would bring it back is blocked as a flip onto a neighbour.
    p.take = TightFlips(z, Permuted(kFlipRows.above[q], n.z.v), Permuted(kFlipRows.top[q], n.z.v));
    p.g = n.g + 1;
    p.h = n.h - 1;
    p.t = TopOf(z);
    return p;
  }
};

struct Avx512Ops : Avx2Ops {
  static bool TightChildren(Searcher& st, int g, int h, int, uint32_t prev) {
    return TightWalk<Avx512Stack>::Subtree(st, g, h, prev);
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
