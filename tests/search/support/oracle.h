// The independent oracle of the search tests: every stack of 1 to 8 with its
// shortest solution's length, by breadth-first search over all flips.
#pragma once

#include <cstdint>
#include <vector>

// Indexed by StackKey; each of the 40320 stacks holds its distance, every
// other entry 0xFF.
const std::vector<uint8_t>& DistancesOfEight();

// A stack of 1 to 8, top first, packed three bits per value.
uint32_t StackKey(const int* values);
