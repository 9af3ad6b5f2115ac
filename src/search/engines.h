// The searches by name, one table for every program that lets the user pick
// one (revstack-tool bench; the benchmarks and the tests add the plain array
// search to it in bench/lib/engines.h).
#pragma once

#include <cstddef>

#include "search/search.h"
#include "search/workunit.h"

struct SearchEngine {
  const char* name;
  SearchFunction search;
  FastPath path;  // the instruction set path the fast search is held to
};

// In order: "reference", "fast" (the search the program runs, on the path
// measured fastest), then the fast search held to one path: "fast-avx2",
// "fast-sse2", "fast-portable" (the compiler's vectors), "fast-scalar"
// (eight bytes to a word, what a processor without vectors runs) and
// "fast-avx512".
// Constant, so that other tables may copy its entries at compile time.
inline constexpr SearchEngine kSearchEngines[] = {
    {"reference", StartSearch, FastPath::kBest},
    {"fast", StartFastSearch, FastPath::kBest},
    {"fast-avx2", StartFastSearch, FastPath::kAvx2},
    {"fast-sse2", StartFastSearch, FastPath::kSse2},
    {"fast-portable", StartFastSearch, FastPath::kPortable},
    {"fast-scalar", StartFastSearch, FastPath::kScalar},
    {"fast-avx512", StartFastSearch, FastPath::kAvx512},
};
inline constexpr size_t kSearchEngineCount = sizeof kSearchEngines / sizeof kSearchEngines[0];

// The engine of that name, or nullptr.
const SearchEngine* FindSearchEngine(const char* name);
