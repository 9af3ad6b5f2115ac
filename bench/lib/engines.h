// The searches by name, as the benchmark and the tests pick them: the linked
// reference search, the plain array search and the fast search, whole or
// pinned to one instruction set path.
#pragma once

#include "search/search.h"
#include "search/workunit.h"

struct Engine {
  const char* name;
  SearchFunction search;
  FastPath path;
};

// reference, plain, fast, fast-avx2, fast-sse2, fast-portable, in that order.
extern const Engine kEngines[6];
