// The load benchmarks' work table: one small stack again and again, written
// a block at a time so that the benchmark holds no second table beside the
// coordinator's, and synced before the coordinator starts, so that its own
// syncs do not wait for this file. Header only: the other users of this
// folder (the search benchmark, built on its own for other processors) need
// no record code.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/workdb.h"

// Writes units records named prefix-N (N from 0; up to 10,000,000 always fit
// the name), the first done_units of them done by users 1 to 50 in turn.
inline bool WriteBenchTable(const char* path, long units, const char* prefix, long done_units) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  std::vector<WorkRecord> block(4096);
  for (long first = 0; first < units; first += static_cast<long>(block.size())) {
    const long n = std::min<long>(static_cast<long>(block.size()), units - first);
    for (long i = 0; i < n; ++i) {
      WorkRecord& w = block[static_cast<size_t>(i)];
      memset(&w, 0, sizeof w);
      const uint8_t values[] = {2, 1, 4, 3, 5, 7, 6, 9, 8, 10};
      memcpy(w.Permutation, values, sizeof values);
      w.FlipCount = 12;
      const std::string name = std::string(prefix) + "-" + std::to_string(first + i);
      memcpy(w.ProblemName, name.c_str(), std::min(name.size(), sizeof w.ProblemName - 1));
      if (first + i < done_units)
        w.Owner = static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(1 + (first + i) % 50));
    }
    fwrite(block.data(), sizeof(WorkRecord), static_cast<size_t>(n), f);
  }
  fflush(f);
  fsync(fileno(f));
  return fclose(f) == 0;
}
