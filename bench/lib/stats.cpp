/*
 * Picks summary values by ordering the measurements, fully or in part.
 */
#include "stats.h"

#include <algorithm>

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double Percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  // The cast rounds down: q = 0.5 of 4 values gives 1.5, so k = 1.
  size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}
