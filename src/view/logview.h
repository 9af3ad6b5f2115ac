// The log view's line store: the last lines shown to the user.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Shows text in the log view; callable from any thread; waits until the view
// has been told. Dropped once Quitting is set.
void LogPrint(const char* text);

// Set right after printing a transient line: the next LogPrint replaces it.
extern std::atomic<int> LogOverwrite;

// The line store: slot 0 is the line being built (never drawn), slots 1 to 47
// the completed lines, slot 1 the newest.
inline constexpr int kLogSlots = 48;
inline constexpr int kLogSlotSize = 256;  // 255 characters and the terminator

// Copies slot k (0 to 47) into dest, at most size - 1 characters; the front
// end paints from these copies. Empty for a slot out of range.
void LogCopyLine(int slot, char* dest, size_t size);

// The whole store as one consistent copy, for a front end that paints many
// slots at once: a copy slot by slot may be torn by a print in between.
struct LogSnapshot {
  char slots[kLogSlots][kLogSlotSize];
  // Lines completed since the program started; a front end that remembers
  // the count of its last paint knows how many lines are new.
  uint64_t completed;
};
void LogCopyStore(LogSnapshot* out);

// Tests: clears the store and LogOverwrite, as at program start.
void ResetLogView();
