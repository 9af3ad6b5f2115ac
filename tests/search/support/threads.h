// The thread counts the search's line tests run with, and a search that runs
// another one on a number of threads, so that a table of searches and a
// count make the search under test.
#pragma once

#include <string>

#include "search/search.h"

// 1 is the one-thread search itself.
inline constexpr int kThreadCounts[] = {1, 2, 3, 8, 15};

// A search that runs search on threads threads through the parallel search
// (search alone when threads is 1). One at a time: the last call decides.
SearchFunction OnThreads(SearchFunction search, int threads);

// "1 thread", "8 threads", for messages and test names.
std::string ThreadsName(int threads);
