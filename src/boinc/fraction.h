// How far a unit's search has come, from the point it is at: the position of
// the path in the tree of the open nodes above it, each level's candidates
// counted from the first tried. It never looks at the clock, so it tells the
// same on every machine; a search that ends early jumps to 1.
#pragma once

#include "search/checkpoint.h"
#include "search/workunit.h"

// A number from 0 to 1.
double SearchFraction(const WorkUnit& unit, const SearchPoint& point);
