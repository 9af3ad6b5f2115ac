// The line-file store: every line-oriented text file the program changes
// (REVSTACK.INI, FLIPWORK.INI, LOG.TXT, CHECKPOINT.TXT) lives in memory as a LineFile. A file
// is read from disk once, at its first lookup; after every change the whole
// file is written back from memory, and the disk copy is never read again.
//
// Threads: GetLineFile may be called from any thread (one lock covers the
// scan, the claim and the load). The lines of a file are read and changed
// only by the party that guards that file (the settings lock, QueueBusy,
// OutboxBusy); the store itself does not serialise them.
#pragma once

#include <cstdint>

inline constexpr int32_t kLineFileCapacity = 100000;  // lines per file
inline constexpr int kLineFileSlots = 6;
inline constexpr int kLineFileNameSize = 260;  // 259 characters and the terminator
// One read yields at most kLinePieceSize - 1 characters: longer lines on disk
// become several lines in memory.
inline constexpr int kLinePieceSize = 1023;

struct LineFile {
  int32_t count;                   // 0 to kLineFileCapacity
  char* lines[kLineFileCapacity];  // owned heap copies, no line end
  char name[kLineFileNameSize];    // empty while the slot is free
};

// The file of that name (compared with case), loaded from disk at its first
// lookup; a missing file is an empty one. Returns nullptr when all six
// slots already hold other names (or the name has 260 characters or more),
// and for a file that exists but cannot be read ("Cannot read the %s file:
// %s\n" in the log, once until it reads again; a later lookup tries again):
// a caller treats nullptr as an empty file that cannot be changed, so an
// unreadable file is never written over.
LineFile* GetLineFile(const char* name);

// Rewrites the file from memory through a temporary file in the same folder
// renamed over the old one, so the disk holds either the old or the new
// content. 0 on success, negative when it could not be written (the disk copy
// then keeps its old content). A failure is kept for ReportLineFileFailures.
int SaveLineFile(LineFile* file);

// Shows "Cannot write the %s file: %s\n" (name, system error text) in the log
// view for each file whose save failed since the last call, once per run of
// failures of a file. Callers that save under a guard the user interface may
// wait for call it once the guard is released.
void ReportLineFileFailures();

// Results of AppendLineQuiet.
inline constexpr int kAppendAdded = 0;
inline constexpr int kAppendPresent = 1;  // an equal line (ignoring case) is held
inline constexpr int kAppendFull = 2;     // the file holds kLineFileCapacity lines
inline constexpr int kAppendNoFile = 3;   // no slot for the name
inline constexpr int kAppendNoMemory = 4;
inline constexpr int kAppendNotSaved = 5;  // added in memory, but the save failed

// Adds text as the new last line unless an equal line (ignoring ASCII case) is
// there, then saves. A full file reports "More than %d lines in %s file\n"
// through LogRecord and is left unchanged; a failed save is reported too.
void AppendLine(const char* name, const char* text);
// The same without the report, for callers that hold a guard the user
// interface may wait for: they report with ReportFullLineFile once released.
int AppendLineQuiet(LineFile* file, const char* text);
void ReportFullLineFile(const char* name);

// Removes the line at a 0-based position (following lines move up), then
// saves; a position out of range does nothing.
void RemoveLine(LineFile* file, int32_t position);

// Frees every line of the file in memory (the count becomes 0); the disk copy
// stays as it is until the next save.
void FreeLines(LineFile* file);

// At the end of the run: frees every line text; the names stay claimed.
void FreeLineFiles();

// Tests: frees every line and forgets the names, as at program start.
void ResetLineFiles();

// ASCII case-blind equality, as every line comparison of the program uses.
bool EqualIgnoringCase(const char* a, const char* b);
