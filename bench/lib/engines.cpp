#include "engines.h"

#include "plainsearch.h"

const Engine kEngines[6] = {
    {"reference", StartSearch, FastPath::kBest},     {"plain", StartPlainSearch, FastPath::kBest},
    {"fast", StartFastSearch, FastPath::kBest},      {"fast-avx2", StartFastSearch, FastPath::kAvx2},
    {"fast-sse2", StartFastSearch, FastPath::kSse2}, {"fast-portable", StartFastSearch, FastPath::kPortable},
};
