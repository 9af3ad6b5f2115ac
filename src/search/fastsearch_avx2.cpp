// The fast search compiled for AVX2, chosen at run time where available.
//
// Every tight subtree of a stack of up to 63 values is walked with the stack
// in two 32-byte vectors (fastsearch_tight.h). A byte shuffle works within
// 16-byte lanes only, so a flip shuffles each of the stack's four lanes,
// broadcast to a whole vector, into the child's two vectors, with rows read
// from a table per flip length. Open nodes and larger stacks flip in memory.
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
// Clang wants the target on every function that takes or returns a wide
// vector, so it goes on every function below, headers included.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,lzcnt"))), apply_to = function)
#else
#pragma GCC target("avx2,bmi,lzcnt")
#endif

#include "search/fastsearch_avx2ops.h"
#include "search/fastsearch_body.h"
#include "search/fastsearch_tight.h"

namespace {

using namespace fastsearch;

// Row k holds the shuffles of the flip of length k (byte i < k of the
// flipped stack is byte k - 1 - i of the stack, the others stay): for the
// child's positions 0 to 31 one shuffle of each source lane, for positions
// 32 to 63 one of lane 0, one of lane 1, and one of the upper vector itself,
// which only keeps bytes in place. A byte with the high bit set yields 0, so
// the shuffles of one vector are joined by OR. The rows are kept from k = 63
// down (RowOf), so that the row of a node's highest child is found by the
// count of leading zeros of its set of children alone.
struct FlipShuffles {
  alignas(32) uint8_t lower[4][32];
  alignas(32) uint8_t upper[3][32];
  uint8_t padding[32];  // a row of 256 bytes is found by one shift
};
constexpr int kNoByte = 0x80;
struct FlipShuffleTable {
  FlipShuffles k[64];
};
constexpr FlipShuffleTable MakeFlipShuffles() {
  FlipShuffleTable t{};
  for (int k = 0; k < 64; ++k) {
    FlipShuffles& r = t.k[63 - k];
    for (int l = 0; l < 4; ++l)
      for (int i = 0; i < 32; ++i) r.lower[l][i] = kNoByte;
    for (int l = 0; l < 3; ++l)
      for (int i = 0; i < 32; ++i) r.upper[l][i] = kNoByte;
    for (int i = 0; i < 64; ++i) {
      int from = i < k ? k - 1 - i : i;
      uint8_t byte = static_cast<uint8_t>(from % 16);
      if (i < 32)
        r.lower[from / 16][i] = byte;
      else if (from < 32)
        r.upper[from / 16][i - 32] = byte;
      else
        r.upper[2][i - 32] = byte;  // from == i: the byte stays where it is
    }
  }
  return t;
}
constexpr FlipShuffleTable kFlips = MakeFlipShuffles();
inline uint32_t RowOf(uint32_t k) { return 63u - k; }

inline __m256i Row(const uint8_t* row) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(row)); }

inline __m256i Splat(uint32_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }

// The lower (upper) 16-byte lane of x in both lanes. An insert and a
// permutation of quadwords rather than a permutation of lanes, which some
// processors with split vector units (AMD Zen 1) run as eight operations.
inline __m256i LowLanes(__m256i x) { return _mm256_inserti128_si256(x, _mm256_castsi256_si128(x), 1); }
inline __m256i HighLanes(__m256i x) { return _mm256_permute4x64_epi64(x, 0xEE); }

// Bytes of a and b that are neighbours (differ by exactly 1). Values stay
// below 128 and the bytes above the floor are 0xFF, so the signed
// difference never wraps into ±1.
inline __m256i Neighbours(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(_mm256_abs_epi8(_mm256_sub_epi8(a, b)), _mm256_set1_epi8(1));
}

inline uint32_t Mask(__m256i x) { return static_cast<uint32_t>(_mm256_movemask_epi8(x)); }

// The stack as two 32-byte vectors (positions 0 to 31 and 32 to 63), for
// the tight walk, with its pairs of neighbours as bits: bit i of pairs is
// set when the values at i - 1 and i are neighbours, and reversed holds the
// same bits in reverse order (bit 63 - i). A flip reverses the pairs above
// its lower edge, so the child's pairs come from its parent's by a few
// shifts, beside the shuffles of its stack.
struct Avx2Stack {
  struct State {
    __m256i lo, hi;
    uint64_t pairs, reversed;
  };

  // The positions holding a neighbour of the top: never 0 (the top is no
  // neighbour of itself); one at position 1 sits just below the top, so the
  // pairs block it. The bytes above the floor are 0xFF, which is no
  // neighbour of any value.
  static inline uint64_t NextToTop(__m256i lo, __m256i hi) {
    __m256i top = _mm256_broadcastb_epi8(_mm256_castsi256_si128(lo));
    return Mask(Neighbours(lo, top)) | uint64_t{Mask(Neighbours(hi, top))} << 32;
  }

  // The stack in st.Positions() with its pairs. Bit 0 of the pairs compares
  // position 0 with the front margin: it is never read.
  static inline State Load(Searcher& st) {
    const uint8_t* s = st.Positions();
    State z;
    z.lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(s));
    z.hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + 32));
    const __m256i lo = Neighbours(z.lo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s - 1)));
    const __m256i hi = Neighbours(z.hi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 31)));
    z.pairs = Mask(lo) | uint64_t{Mask(hi)} << 32;
    z.reversed = Mask(Avx2Ops::Reverse(hi)) | uint64_t{Mask(Avx2Ops::Reverse(lo))} << 32;
    return z;
  }

  // The positions just below the value v in the stack z.
  static inline uint64_t Below(const State& z, uint32_t v) {
    // The vectors shifted up by one byte across the lanes: the value above
    // each position (position 0 gets 0).
    const __m256i up_lo = _mm256_alignr_epi8(z.lo, _mm256_permute2x128_si256(z.lo, z.lo, 0x08), 15);
    const __m256i up_hi = _mm256_alignr_epi8(z.hi, _mm256_permute2x128_si256(z.lo, z.hi, 0x21), 15);
    return Mask(_mm256_cmpeq_epi8(up_lo, Splat(v))) | uint64_t{Mask(_mm256_cmpeq_epi8(up_hi, Splat(v)))}
                                                          << 32;
  }

  // The tight node whose stack is in st.Positions(), with its children.
  static Pending<State> Root(Searcher& st, int g, int h, uint32_t prev) {
    Pending<State> p;
    p.z = Load(st);
    p.g = g;
    p.h = h;
    p.take = NextToTop(p.z.lo, p.z.hi) & ~p.z.pairs & ~Below(p.z, prev);
    p.t = static_cast<uint32_t>(_mm256_cvtsi256_si32(p.z.lo)) & 0xFFu;
    return p;
  }

  // The tight child (depth g, bound h) that the flip of length q makes of
  // the open node whose stack is in st.Positions() and whose top is prev,
  // with its children; the stack stays as it is.
  static Pending<State> OpenChild(Searcher& st, int g, int h, uint32_t q, uint32_t prev) {
    Pending<State> parent;
    parent.z = Load(st);
    parent.g = g - 1;
    parent.h = h + 1;
    Pending<State> p = Child(parent, q);
    // Child takes the new pair at q for neighbours, as a tight flip makes
    // it; this flip need not be one.
    if (!Adjacent(prev, st.Positions()[q])) {
      p.z.pairs &= ~(uint64_t{1} << q);
      p.z.reversed &= ~(uint64_t{1} << RowOf(q));
    }
    // The flip back to the parent puts prev on top again: not a child.
    p.take = NextToTop(p.z.lo, p.z.hi) & ~p.z.pairs & ~Below(p.z, prev);
    return p;
  }

  // The child of n made by the flip whose value below the lower edge sits at
  // q (the flip of length q); its children are found at once. The flip puts
  // n's top at position q - 1, just above its neighbour at q, so the one
  // flip that would bring it back is blocked as a flip onto a neighbour and
  // needs no test of its own.
  static inline Pending<State> Child(const Pending<State>& n, uint32_t q) {
    const FlipShuffles& r = kFlips.k[RowOf(q)];
    __m256i lane0 = LowLanes(n.z.lo), lane1 = HighLanes(n.z.lo);
    __m256i lane2 = LowLanes(n.z.hi), lane3 = HighLanes(n.z.hi);
    Pending<State> p;
    p.z.lo = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(lane0, Row(r.lower[0])),
                                             _mm256_shuffle_epi8(lane1, Row(r.lower[1]))),
                             _mm256_or_si256(_mm256_shuffle_epi8(lane2, Row(r.lower[2])),
                                             _mm256_shuffle_epi8(lane3, Row(r.lower[3]))));
    p.z.hi = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(lane0, Row(r.upper[0])),
                                             _mm256_shuffle_epi8(lane1, Row(r.upper[1]))),
                             _mm256_shuffle_epi8(n.z.hi, Row(r.upper[2])));
    // The child's pair at i is its parent's at q - i for 1 <= i < q, the
    // new pair (n's top over its neighbour) at q, and its parent's above.
    // The bits that meet no position (bit 0, reversed bit 63) are never read.
    const uint32_t back = RowOf(q);  // 63 - q
    p.z.pairs = n.z.reversed >> back | ((n.z.pairs >> q) | 1) << q;
    p.z.reversed = (n.z.pairs | 1) << back | (n.z.reversed & ((uint64_t{1} << back) - 1));
    p.g = n.g + 1;
    p.h = n.h - 1;
    p.take = NextToTop(p.z.lo, p.z.hi) & ~p.z.pairs;
    p.t = static_cast<uint32_t>(_mm256_cvtsi256_si32(p.z.lo)) & 0xFFu;
    return p;
  }
};

// Bytes 0 to 63.
struct Iota64 {
  alignas(32) uint8_t bytes[64];
};
constexpr Iota64 MakeIota() {
  Iota64 r{};
  for (int i = 0; i < 64; ++i) r.bytes[i] = static_cast<uint8_t>(i);
  return r;
}
constexpr Iota64 kIota = MakeIota();

// Byte i of the result is byte x[i] of the 64-byte table t, or 0 where x[i]
// is 64 or more. A byte shuffle reads 16 bytes, so each quarter of the table
// answers the indices in its own quarter: the XOR moves those to 0 to 15 and
// every other to 16 or more, which the saturating add turns into a byte
// with the high bit set, read by the shuffle as 0.
inline __m256i Lookup64(const uint8_t* t, __m256i x) {
  __m256i r = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    const __m256i quarter =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t + 16 * k)));
    const __m256i i = _mm256_adds_epu8(_mm256_xor_si256(x, Splat(16u * k)), Splat(0x70));
    r = _mm256_or_si256(r, _mm256_shuffle_epi8(quarter, i));
  }
  return r;
}

struct Avx2TightOps : Avx2Ops {
  // The candidates of an open node of a stack of up to 63 values into groups
  // by the number of lowering flips of the child, 32 edges at a time, as
  // Node::GroupCandidates does one edge at a time. The child of edge j has
  // a lowering flip onto the neighbour v of its top c = s[j] that stands at
  // p when p <= j - 2 and the value below v, which lands above it, is no
  // neighbour of v, or when p >= j + 2 and the value above v is none. So
  // each value's position and those two tests go into one byte (the
  // position, bit 6 for below, bit 7 for above), kept by value, and each
  // edge looks up the bytes of c - 1 and c + 1.
  static void CandidateGroups(const uint8_t* positions, int m, uint32_t prev, int slack,
                              uint64_t groups[3][2]) {
    alignas(32) uint8_t by_position[64];
    alignas(32) uint8_t at[64];  // at[v - 1]: by_position of value v's position, the floor included
    const __m256i one = Splat(1);
    __m256i z[2], below[2], iota[2];
    for (int half = 0; half < 2; ++half) {
      z[half] = _mm256_load_si256(reinterpret_cast<const __m256i*>(positions + 32 * half));
      below[half] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(positions + 32 * half + 1));
      // Position 0's value above lies in the front margin: that test only
      // counts for p >= 3.
      const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(positions + 32 * half - 1));
      iota[half] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kIota.bytes + 32 * half));
      const __m256i tests =
          _mm256_or_si256(_mm256_andnot_si256(Neighbours(z[half], below[half]), Splat(0x40)),
                          _mm256_andnot_si256(Neighbours(above, z[half]), Splat(0x80)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(by_position + 32 * half),
                         _mm256_or_si256(iota[half], tests));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_setzero_si256());
    _mm256_store_si256(reinterpret_cast<__m256i*>(at + 32), _mm256_setzero_si256());
    for (int p = 0; p < 64 && positions[p] != 0xFF; ++p) at[positions[p] - 1] = by_position[p];
    const __m256i top = Splat(positions[0]);
    uint64_t edges = (m >= 63 ? ~uint64_t{0} : (uint64_t{2} << m) - 1) & ~uint64_t{1};
    uint64_t lowering[2] = {0, 0};
    for (int half = 0; half < 2; ++half) {
      const uint32_t shift = 32 * half;
      __m256i cut = _mm256_cmpeq_epi8(z[half], Splat(prev));
      // With slack 1 a flip that breaks a pair of neighbours without making
      // one is cut.
      if (slack <= 1)
        cut = _mm256_or_si256(
            cut, _mm256_andnot_si256(Neighbours(top, below[half]), Neighbours(z[half], below[half])));
      edges &= ~(uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(cut))} << shift);
      for (int side = 0; side < 2; ++side) {
        // v - 1 for v = c - 1 and c + 1. Value 0 (c = 1) looks up 0xFF,
        // which finds 0: a position without either test.
        const __m256i index = side == 0 ? _mm256_sub_epi8(z[half], Splat(2)) : z[half];
        const __m256i found = Lookup64(at, index);
        const __m256i p = _mm256_and_si256(found, Splat(63));
        const __m256i high = _mm256_cmpgt_epi8(iota[half], _mm256_add_epi8(p, one));
        const __m256i low = _mm256_cmpgt_epi8(p, _mm256_add_epi8(iota[half], one));
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(
                                  _mm256_and_si256(high, _mm256_add_epi8(found, found)))) |
                              static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(low, found)));
        lowering[side] |= uint64_t{bits} << shift;
      }
    }
    groups[0][0] = edges & ~lowering[0] & ~lowering[1];
    groups[1][0] = edges & (lowering[0] ^ lowering[1]);
    groups[2][0] = edges & lowering[0] & lowering[1];
  }

  static bool TightChildren(Searcher& st, int g, int h, int, uint32_t prev) {
    return TightWalk<Avx2Stack>::Subtree(st, g, h, prev);
  }
  static bool TightFromOpen(Searcher& st, int g, int h, uint64_t edges, uint32_t prev) {
    return TightWalk<Avx2Stack>::FromOpen(st, g, h, edges, prev);
  }
};

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace fastsearch {
// Clang's __builtin_cpu_supports knows no "lzcnt": ask the processor (the
// ABM bit of the extended features).
bool HaveLzcnt() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & bit_LZCNT) != 0;
}
// Asked once: every search start reads it, and cpuid is slow in a virtual
// machine.
bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && HaveLzcnt();
  return have;
}
bool SearchAvx2(Searcher& st, int g, int h, int m, uint32_t prev, bool resume) {
  return resume ? fastsearch::Node<Avx2TightOps>::Resume(st, 0, h, m, 0)
                : fastsearch::Node<Avx2TightOps>::Search(st, g, h, m, prev);
}
}  // namespace fastsearch

#else
#include "search/search.h"

namespace fastsearch {
bool HaveAvx2() { return false; }
bool SearchAvx2(Searcher&, int, int, int, uint32_t, bool) { return false; }
}  // namespace fastsearch
#endif
