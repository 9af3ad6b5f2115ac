#include "boinc/fraction.h"

#include <algorithm>

double SearchFraction(const WorkUnit& unit, const SearchPoint& point) {
  const int n = unit.Size;
  if (n < 2 || n > kMaxValues || point.depth < 1 || point.depth > kMaxPath) return 0.0;
  int32_t s[kMaxValues];
  std::copy(unit.Permutation, unit.Permutation + n, s);
  double done = 0.0, share = 1.0;
  for (int g = 0; g < point.depth; ++g) {
    // The candidates of a node bring up the values at m, m - 1, ..., 1,
    // where m is its lowest unsorted position.
    int m = n - 1;
    while (m >= 0 && s[m] == m + 1) --m;
    if (m < 1) break;
    int j = m;
    while (j >= 1 && s[j] != point.flips[g]) --j;
    if (j < 1) break;
    done += share * static_cast<double>(m - j) / m;
    share /= m;
    std::reverse(s, s + j + 1);
  }
  return std::clamp(done, 0.0, 1.0);
}
