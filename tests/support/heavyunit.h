// A unit that takes about ten seconds on one thread, far longer than any
// test waits for it; on every processor of a big machine about a second,
// so the tests that need it to outlast them run it on one thread.
#pragma once

#include <string>
#include <vector>

// The 80 values of the unit, 1 to 80 in a fixed shuffled order.
std::vector<int> HeavyValues();

// Its WORK line, "WORK=<number>,HEAVY,83,..." with those values.
std::string HeavyWorkLine(int number);

// A random stack of 76 values that the fast search takes about four seconds
// over on one thread of a fast processor (half a second on 15), whose
// search comes by open nodes often: a checkpoint asked for is taken at
// once. "WORK=704,c76,80,...".
std::string CheckpointedWorkLine();
