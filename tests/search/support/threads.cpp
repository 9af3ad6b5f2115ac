#include "search/support/threads.h"

#include "search/parallel.h"

namespace {

SearchFunction g_search = StartFastSearch;
int g_threads = 1;

void Threaded(Searcher& s) { StartParallelSearch(s, g_search, g_threads); }

}  // namespace

SearchFunction OnThreads(SearchFunction search, int threads) {
  g_search = search;
  g_threads = threads;
  return threads <= 1 ? search : Threaded;
}

std::string ThreadsName(int threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}
