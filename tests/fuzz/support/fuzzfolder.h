// What every fuzz target shares: one working folder for the whole run (in
// REVSTACK_FUZZ_TMP when set, else on a memory file system where there is
// one, since every save syncs; a crash leaves it behind), emptied
// before each input, the program's state put back as at start, and the fake
// clock, so that an input always takes the same path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

struct LineFile;

// 2026-06-15 12:00:00 UTC, where the clock stands at the start of each input.
inline constexpr int64_t kFuzzStartWall = 1781524800;

extern FakeClock FuzzClock;

// Once per run: makes and enters the folder (removed at exit), installs the
// fake clock, and keeps queued units from starting the worker and new outbox
// lines from waking the scheduler: no thread is ever started.
// libFuzzer reads and writes its corpus folders and crash files relative to
// the current folder, so relative paths among the arguments are made
// absolute first, and crash files go to the starting folder.
void EnterFuzzFolder(const char* name, int* argc, char*** argv);

// Before each input: removes every file of the folder and puts back the line
// files, queue guards, results log, log view, scheduler flags, coordinator
// tables and the clock.
void ResetFuzzState();

// Whole-file helpers for the folder; a write that fails aborts the run.
void WriteFuzzFile(const char* name, const void* data, size_t size);
void WriteFuzzFile(const char* name, const std::string& text);
std::string ReadFuzzFile(const char* name);

// The lines the line-file store holds in the slot; none for nullptr (no
// slot).
std::vector<std::string> HeldLines(const LineFile* f);

// A broken property: prints what and detail, then aborts, so that libFuzzer
// keeps the input as a crash.
[[noreturn]] void FuzzFail(const char* what, const std::string& detail);

#define FUZZ_CHECK(cond, detail)            \
  do {                                      \
    if (!(cond)) FuzzFail(#cond, (detail)); \
  } while (0)
