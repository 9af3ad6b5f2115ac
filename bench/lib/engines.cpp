#include "engines.h"

#include "plainsearch.h"

// Copied from the program's table at compile time, so that tests may read it
// during their own static initialisation.
constinit const Engine kEngines[kSearchEngineCount + 1] = {
    kSearchEngines[0], {"plain", StartPlainSearch, FastPath::kBest},
    kSearchEngines[1], kSearchEngines[2],
    kSearchEngines[3], kSearchEngines[4],
    kSearchEngines[5], kSearchEngines[6],
};
static_assert(kSearchEngineCount == 7, "a new search belongs in kEngines too");
