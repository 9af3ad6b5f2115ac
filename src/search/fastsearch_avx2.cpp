// The fast search compiled for AVX2, chosen at run time where available.
#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2")
#include <immintrin.h>

#include "search/fastsearch_avx2ops.h"
#include "search/fastsearch_body.h"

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
