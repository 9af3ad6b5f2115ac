// The shutdown flag: 0 at start, 1 once shutdown begins, never cleared.
// Every thread's loop tests it; the user-interface helpers do nothing once set.
#pragma once

#include <atomic>

extern std::atomic<int> Quitting;
