#include "search/engines.h"

#include <cstring>

const SearchEngine* FindSearchEngine(const char* name) {
  if (name == nullptr) return nullptr;
  for (const SearchEngine& engine : kSearchEngines) {
    if (strcmp(engine.name, name) == 0) return &engine;
  }
  return nullptr;
}
