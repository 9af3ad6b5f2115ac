// The searches by name, as the benchmark and the tests pick them: the
// program's table (search/engines.h) with the plain array search after the
// linked reference search.
#pragma once

#include "search/engines.h"

using Engine = SearchEngine;

// reference, plain, fast, fast-avx2, fast-sse2, fast-portable, fast-scalar,
// fast-avx512, in that order.
extern const Engine kEngines[kSearchEngineCount + 1];
