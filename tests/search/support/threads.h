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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Under the sanitizers the heaviest line tests run on 1 and 3 threads only,
// and under ThreadSanitizer, which is there for the threads, on 3 only; the
// plain build runs them on every count.
inline bool SkippedWhenSanitized(int threads) {
  if (kThreadSanitizer) return threads != 3;
  return kSanitizedBuild && threads != 1 && threads != 3;
}

// "1 thread", "8 threads", for messages and test names.
std::string ThreadsName(int threads);
