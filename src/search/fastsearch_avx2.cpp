// The fast search compiled for AVX2, chosen at run time where available.
#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2")
#include <immintrin.h>

#include "search/fastsearch_body.h"

namespace {

using namespace fastsearch;

struct Avx2Ops {
  static inline __m256i Reverse(__m256i x) {
    const __m256i order = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12,
                                           11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, order), 0x4E);
  }

  static inline uint64_t Match(const uint8_t* s, __m256i a, __m256i b) {
    __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(s));
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(x, b))));
  }

  static inline void Find(const uint8_t* s, uint32_t a, uint32_t b, int upto, uint64_t* lo, uint64_t* hi) {
    __m256i va = _mm256_set1_epi8(static_cast<char>(a)), vb = _mm256_set1_epi8(static_cast<char>(b));
    *lo = Match(s, va, vb) | Match(s + 32, va, vb) << 32;
    *hi = 0;
    if (upto >= 64) *hi = Match(s + 64, va, vb) | Match(s + 96, va, vb) << 32;
  }

  static inline void Flip(uint8_t* s, int k) {
    int full = k >> 5;
    __m256i chunk[4];
    for (int i = 0; i < full; ++i)
      chunk[i] = Reverse(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k - 32 * (i + 1))));
    __m256i last = Reverse(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    for (int i = 0; i < full; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(s + 32 * i), chunk[i]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + k - 32), last);
  }
};

}  // namespace

namespace fastsearch {
bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }
bool SearchAvx2(int g, int h, int m) { return Node<Avx2Ops>::Search(g, h, m, 0); }
}  // namespace fastsearch

#else
namespace fastsearch {
bool HaveAvx2() { return false; }
bool SearchAvx2(int, int, int) { return false; }
}  // namespace fastsearch
#endif
