#include "search/support/oracle.h"

#include <algorithm>

uint32_t StackKey(const int* values) {
  uint32_t key = 0;
  for (int i = 0; i < 8; ++i) key |= static_cast<uint32_t>(values[i] - 1) << (3 * i);
  return key;
}

const std::vector<uint8_t>& DistancesOfEight() {
  static const std::vector<uint8_t> dist = [] {
    std::vector<uint8_t> d(1u << 24, 0xFF);
    std::vector<uint32_t> frontier;
    int sorted[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    d[StackKey(sorted)] = 0;
    frontier.push_back(StackKey(sorted));
    for (size_t head = 0; head < frontier.size(); ++head) {
      uint32_t key = frontier[head];
      int p[8];
      for (int i = 0; i < 8; ++i) p[i] = static_cast<int>((key >> (3 * i)) & 7u) + 1;
      for (int k = 2; k <= 8; ++k) {
        std::reverse(p, p + k);
        uint32_t next = StackKey(p);
        if (d[next] == 0xFF) {
          d[next] = static_cast<uint8_t>(d[key] + 1);
          frontier.push_back(next);
        }
        std::reverse(p, p + k);
      }
    }
    return d;
  }();
  return dist;
}
