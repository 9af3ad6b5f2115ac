// AVX2 operations of the fast search; included only by files compiled for
// AVX2, each of which puts them in its own anonymous namespace.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct Avx2Ops {
  static inline __m256i Reverse(__m256i x) {
    const __m256i order = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                                           12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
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

  static inline __m256i At(const uint8_t* s, int i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
  }
  static inline void Put(uint8_t* s, int i, __m256i x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), x);
  }

  // Reverses positions 0 to k - 1 (2 <= k <= 100): whole 32-byte chunks from
  // the top, then the reversed first chunk written to end at k, spilling
  // into the front margin below position 0. Every load comes before the
  // first store.
  static inline void Flip(uint8_t* s, int k) {
    __m256i first = Reverse(At(s, 0));
    switch (k >> 5) {
      case 0:
        break;
      case 1: {
        __m256i a = Reverse(At(s, k - 32));
        Put(s, 0, a);
        break;
      }
      case 2: {
        __m256i a = Reverse(At(s, k - 32)), b = Reverse(At(s, k - 64));
        Put(s, 0, a);
        Put(s, 32, b);
        break;
      }
      default: {
        __m256i a = Reverse(At(s, k - 32)), b = Reverse(At(s, k - 64)), c = Reverse(At(s, k - 96));
        Put(s, 0, a);
        Put(s, 32, b);
        Put(s, 64, c);
        break;
      }
    }
    Put(s, k - 32, first);
  }
};

}  // namespace
