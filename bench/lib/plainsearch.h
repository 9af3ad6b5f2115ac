// The same search on a plain array: every flip reverses the array's prefix,
// every candidate is tested by index. It gives the same reports and node
// counts as StartSearch and is the benchmark's baseline.
#pragma once

#include "search/search.h"

// Reads s.unit, fills s's path, limit and count like StartSearch.
void StartPlainSearch(Searcher& s);
