// SSE2 operations of the fast search (every x86-64 processor has SSE2).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace fastsearch {

struct Sse2Ops {
  static inline __m128i Reverse(__m128i x) {
    x = _mm_shuffle_epi32(x, 0x1B);
    x = _mm_shufflelo_epi16(x, 0xB1);
    x = _mm_shufflehi_epi16(x, 0xB1);
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  }

  static inline uint64_t Match(const uint8_t* s, __m128i a, __m128i b) {
    __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b))));
  }

  // Bit q of the 128-bit set: position q holds a or b. Positions above upto
  // may be left out.
  static inline void Find(const uint8_t* s, uint32_t a, uint32_t b, int upto, uint64_t* lo, uint64_t* hi) {
    __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
    *lo = Match(s, va, vb) | Match(s + 16, va, vb) << 16 | Match(s + 32, va, vb) << 32 |
          Match(s + 48, va, vb) << 48;
    *hi = 0;
    if (upto >= 64)
      *hi = Match(s + 64, va, vb) | Match(s + 80, va, vb) << 16 | Match(s + 96, va, vb) << 32 |
            Match(s + 112, va, vb) << 48;
  }

  // Reverses positions 0 to k - 1 (2 <= k <= 100). The last chunk is the
  // reverse of the first 16 bytes written to end at k; below position 0 it
  // spills into the front margin.
  static inline void Flip(uint8_t* s, int k) {
    int full = k >> 4;
    __m128i chunk[7];
    for (int i = 0; i < full; ++i)
      chunk[i] = Reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k - 16 * (i + 1))));
    __m128i last = Reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    for (int i = 0; i < full; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(s + 16 * i), chunk[i]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + k - 16), last);
  }
};

}  // namespace fastsearch
#endif
