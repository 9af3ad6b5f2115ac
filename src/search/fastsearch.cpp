// The fast search: the reference search's nodes in its order, on a byte array,
// with vector flips and a vector search for the few flips of a tight node.
// Tight subtrees of stacks up to 63 values are walked without calls, the
// stack held in registers (fastsearch_tight.h). The instruction set is the
// one that runs fastest on this processor, measured once over a fixed tree
// among those it has (AVX-512 VBMI, AVX2, SSE2 on x86-64); elsewhere the
// portable path: the compiler's vectors where the processor has them, else
// eight bytes to a word.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "search/benchsuite.h"
#include "search/fastsearch_body.h"
#include "search/fastsearch_inverse.h"
#include "search/fastsearch_ops.h"

namespace fastsearch {
// From the start node (g, h, m, prev), or along the path of st.resume when
// resume is set.
bool SearchAvx2(Searcher& st, int g, int h, int m, uint32_t prev, bool resume);
bool HaveAvx2();
bool SearchAvx512(Searcher& st, int g, int h, int m, uint32_t prev, bool resume);
bool HaveAvx512();
}  // namespace fastsearch

namespace {

using namespace fastsearch;

// Open nodes and stacks of 62 or more values one byte at a time; tight
// subtrees of smaller stacks by the walk of the inverse with Make (ScalarMake
// or VectorMake).
template <class Make>
struct PortableOps {
  static void Find(const uint8_t* s, uint32_t a, uint32_t b, int upto, uint64_t* lo, uint64_t* hi) {
    *lo = *hi = 0;
    for (int q = 2; q <= upto; ++q) {
      if (s[q] == a || s[q] == b) {
        if (q < 64)
          *lo |= uint64_t{1} << q;
        else
          *hi |= uint64_t{1} << (q - 64);
      }
    }
  }
  static void Flip(uint8_t* s, int k) { std::reverse(s, s + k); }
  static bool TightChildren(Searcher& st, int g, int h, int, uint32_t prev) {
    // A word (or vector) fewer for every kWidth values less.
    if (st.Stack.n <= 29) return SmallInverseWalk<Make, 32>::Subtree(st, g, h, prev);
    if constexpr (Make::kWidth == 8) {
      if (st.Stack.n <= 37) return SmallInverseWalk<Make, 40>::Subtree(st, g, h, prev);
    }
    if (st.Stack.n <= 45) return SmallInverseWalk<Make, 48>::Subtree(st, g, h, prev);
    if constexpr (Make::kWidth == 8) {
      if (st.Stack.n <= 53) return SmallInverseWalk<Make, 56>::Subtree(st, g, h, prev);
    }
    if (st.Stack.n <= kSmallInverse) return SmallInverseWalk<Make, 64>::Subtree(st, g, h, prev);
    return TightWalk<InverseStack<ScalarInverse>>::Subtree(st, g, h, prev);
  }
};

// The word-at-a-time walk, and the portable one: the compiler's vectors
// where the processor has 16-byte vectors the compiler is known to map
// them onto (x86-64, ARM, POWER, RISC-V with V), else the same walk eight
// bytes to a word.
using ScalarOps = PortableOps<ScalarMake>;
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__) || defined(__riscv_vector)
using VectorOps = PortableOps<VectorMake>;
#else
using VectorOps = ScalarOps;
#endif

#if defined(__SSE2__)
// The inverse's operations on 16-byte vectors.

struct Sse2Inverse {
  // A position x below k becomes d = k - 1 - x, 0 or more; every other
  // position (kNoPosition included) gives a negative d and stays.
  static inline void Flip(const uint8_t* from, uint8_t* to, uint32_t k) {
    __m128i last = _mm_load_si128(reinterpret_cast<const __m128i*>(kLastRows.row[k & 63u]));
#pragma GCC unroll 8
    for (int i = 0; i < kInverseBytes; i += 16) {
      __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(from + i));
      __m128i d = _mm_sub_epi8(last, x);
      __m128i stays = _mm_cmplt_epi8(d, _mm_setzero_si128());
      __m128i y = _mm_or_si128(_mm_and_si128(stays, x), _mm_andnot_si128(stays, d));
      _mm_store_si128(reinterpret_cast<__m128i*>(to + i), y);
    }
  }
  static inline uint32_t ValueAt(const uint8_t* at, uint32_t p) {
    __m128i want = _mm_set1_epi8(static_cast<char>(p));
    uint64_t found = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 64; i += 16) {
      __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(at + i));
      found |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, want)))} << i;
    }
    return static_cast<uint32_t>(__builtin_ctzll(found));
  }
};

// The same on 16-byte vectors: the child's top from the four comparisons
// with the splat of q - 1.
struct Sse2Make {
  template <int Bytes>
  [[gnu::always_inline]] static inline uint32_t Make(const uint8_t* from, uint8_t* to, uint32_t q) {
    __m128i last = _mm_load_si128(reinterpret_cast<const __m128i*>(kLastRows.row[q & 63u]));
    uint64_t found = 0;
#pragma GCC unroll 4
    for (int i = 0; i < Bytes; i += 16) {
      __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(from + i));
      __m128i d = _mm_sub_epi8(last, x);
      __m128i stays = _mm_cmpgt_epi8(x, last);
      _mm_store_si128(reinterpret_cast<__m128i*>(to + i),
                      _mm_xor_si128(d, _mm_and_si128(_mm_xor_si128(d, x), stays)));
      found |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, last)))} << i;
    }
    return static_cast<uint32_t>(__builtin_ctzll(found));
  }
};

struct BaseOps : Sse2Ops {
  static bool TightChildren(Searcher& st, int g, int h, int, uint32_t prev) {
    if (st.Stack.n <= 29) return SmallInverseWalk<Sse2Make, 32>::Subtree(st, g, h, prev);
    if (st.Stack.n <= 45) return SmallInverseWalk<Sse2Make, 48>::Subtree(st, g, h, prev);
    if (st.Stack.n <= kSmallInverse) return SmallInverseWalk<Sse2Make, 64>::Subtree(st, g, h, prev);
    return TightWalk<InverseStack<Sse2Inverse>>::Subtree(st, g, h, prev);
  }
};
#else
using BaseOps = VectorOps;
#endif

std::atomic<FastPath> g_path{FastPath::kBest};

template <class Ops>
bool Run(Searcher& st, int g, int h, int m, uint32_t prev, bool resume) {
  return resume ? Node<Ops>::Resume(st, 0, h, m, 0) : Node<Ops>::Search(st, g, h, m, prev);
}

// The path that runs for a choice other than kBest: the one chosen, or the
// best one below it that the processor has.
FastPath Available(FastPath path) {
  if (path == FastPath::kAvx512 && HaveAvx512()) return FastPath::kAvx512;
  if ((path == FastPath::kAvx512 || path == FastPath::kAvx2) && HaveAvx2()) return FastPath::kAvx2;
  if (path == FastPath::kPortable || path == FastPath::kScalar) return path;
#if defined(__SSE2__)
  return FastPath::kSse2;
#else
  return FastPath::kPortable;
#endif
}

// Runs the search of st on a path that Available gave.
void RunOn(FastPath path, Searcher& st, int g, int h, int m, uint32_t prev, bool resume) {
  switch (path) {
    case FastPath::kAvx512:
      SearchAvx512(st, g, h, m, prev, resume);
      break;
    case FastPath::kAvx2:
      SearchAvx2(st, g, h, m, prev, resume);
      break;
    case FastPath::kPortable:
      Run<VectorOps>(st, g, h, m, prev, resume);
      break;
    case FastPath::kScalar:
      Run<ScalarOps>(st, g, h, m, prev, resume);
      break;
    default:
      Run<BaseOps>(st, g, h, m, prev, resume);
      break;
  }
}

// Sets up st's stack from its start node and runs it on the path.
void SearchFrom(FastPath path, Searcher& st) {
  RunningSearch running(st);
  StartNode node;
  PrepareStart(st, &node);
  int n = node.n;
  uint8_t* s = st.Positions();
  memset(st.Stack.bytes, 0xFF, sizeof st.Stack.bytes);
  for (int i = 0; i <= n; ++i) s[i] = static_cast<uint8_t>(node.stack[i]);
  st.Stack.n = n;
  RunOn(path, st, st.start_depth, node.h, node.m, node.prev, st.resume != nullptr);
}

// The measurement behind kBest: the first kMeasuredNodes nodes of one fixed
// unit (a seeded stack of 52 values, flip count 53, like the benchmark
// suite's: open nodes and tight walks) on each wide path the processor has,
// in turn, kMeasureRounds times; each path's fastest run counts. The nodes
// and the lines are the same on every path, only the time differs, so the
// choice changes nothing but the speed: a few milliseconds in all.
constexpr uint64_t kMeasuredNodes = 60000;
constexpr int kMeasureRounds = 5;

void IgnoreSolution(Searcher&, int) {}

double TimeRun(FastPath path, const WorkUnit& unit) {
  auto st = std::make_unique<Searcher>();
  std::atomic<uint32_t> control{0}, checkpoint{0};
  st->unit = &unit;
  st->control = &control;
  st->checkpoint_wanted = &checkpoint;
  st->checkpoint_hook = nullptr;
  st->resume = nullptr;
  st->on_solution = IgnoreSolution;
  st->on_progress = IgnoreSolution;
  st->NodeTriggerAt = kMeasuredNodes;
  st->trigger_bits = kSearchStop;
  const auto start = std::chrono::steady_clock::now();
  SearchFrom(path, *st);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct PathMeasurement {
  FastPath fastest;
  std::vector<FastPathTime> times;
};

PathMeasurement Measure() {
  PathMeasurement result{Available(FastPath::kSse2), {}};
  for (FastPath path : {FastPath::kAvx512, FastPath::kAvx2, FastPath::kSse2}) {
    const FastPath runs = Available(path);
    if (runs == path) result.times.push_back({path, 0.0});
  }
  // One path (or none of the wide ones): nothing to choose.
  if (result.times.size() < 2) return result;
  WorkUnit unit{};
  SplitMix64 rng{20270103};
  const std::vector<int> values = RandomStack(52, &rng);
  std::copy(values.begin(), values.end(), unit.Permutation);
  unit.Size = 52;
  unit.FlipCount = 53;
  for (int round = 0; round < kMeasureRounds; ++round) {
    for (FastPathTime& t : result.times) {
      const double ms = TimeRun(t.path, unit);
      t.ms = round == 0 ? ms : std::min(t.ms, ms);
    }
  }
  // Ties go to the path listed first, the wider one.
  const FastPathTime* best = &result.times[0];
  for (const FastPathTime& t : result.times) {
    if (t.ms < best->ms) best = &t;
  }
  result.fastest = best->path;
  return result;
}

const PathMeasurement& Measured() {
  // Made once, by the first thread that asks; the others wait for it.
  static const PathMeasurement measured = Measure();
  return measured;
}

}  // namespace

void ChooseFastPath(FastPath path) { g_path.store(path); }

FastPath MeasuredFastPath() { return Measured().fastest; }

std::vector<FastPathTime> FastPathTimes() { return Measured().times; }

FastPath EffectiveFastPath() {
  const FastPath path = g_path.load(std::memory_order_relaxed);
  return path == FastPath::kBest ? MeasuredFastPath() : Available(path);
}

const char* FastPathName(FastPath path) {
  switch (path) {
    case FastPath::kBest:
      return "the fastest";
    case FastPath::kAvx512:
      return "AVX-512 VBMI";
    case FastPath::kAvx2:
      return "AVX2";
    case FastPath::kSse2:
      return "SSE2";
    case FastPath::kPortable:
      return "portable";
    case FastPath::kScalar:
      return "scalar";
  }
  return "?";
}

void StartFastSearch(Searcher& st) { SearchFrom(EffectiveFastPath(), st); }

bool FastSearchTakesTightPoints(int n) { return n >= fastsearch::kTightWalkValues; }
