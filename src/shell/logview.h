// The log view's line store: the last lines shown to the user.
#pragma once

#include <atomic>

// Shows text in the log view; callable from any thread; waits until the view
// has been told. Dropped once Quitting is set.
void LogPrint(const char* text);

// Set right after printing a transient line: the next LogPrint replaces it.
extern std::atomic<int> LogOverwrite;
