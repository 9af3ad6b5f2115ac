// A unit that takes seconds, far longer than any test waits for it.
#pragma once

#include <string>
#include <vector>

// The 80 values of the unit, 1 to 80 in a fixed shuffled order.
std::vector<int> HeavyValues();

// Its WORK line, "WORK=<number>,HEAVY,83,..." with those values.
std::string HeavyWorkLine(int number);
