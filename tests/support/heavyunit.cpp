#include "support/heavyunit.h"

#include <algorithm>
#include <random>

std::vector<int> HeavyValues() {
  std::vector<int> values(80);
  for (int i = 0; i < 80; ++i) values[static_cast<size_t>(i)] = i + 1;
  std::mt19937 random(11);
  std::shuffle(values.begin(), values.end(), random);
  return values;
}

std::string HeavyWorkLine(int number) {
  std::string line = "WORK=" + std::to_string(number) + ",HEAVY,83";
  for (int v : HeavyValues()) line += "," + std::to_string(v);
  return line;
}
