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

std::string CheckpointedWorkLine() {
  return "WORK=704,c76,80,15,41,61,59,16,40,7,66,34,65,20,44,27,45,72,29,37,62,9,30,75,14,28,22,68,2,76,12,"
         "51,"
         "11,56,48,1,32,10,67,33,8,70,58,69,23,63,39,43,52,54,47,50,49,71,25,26,42,21,24,4,19,38,5,35,13,73,"
         "55,"
         "18,17,3,6,57,31,53,60,74,46,36,64";
}
