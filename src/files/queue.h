// The work queue FLIPWORK.INI and the outbox LOG.TXT.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

int QueueCount();
// A copy of the line at a 0-based position, or nothing when out of range.
std::optional<std::string> QueueLine(int position);
// Adds a work line (waiting for room), then makes the start call installed
// by SetQueueCalls. True when the line is in the queue file: added and saved,
// or already there. A line whose save failed is not kept in memory either.
bool QueueAdd(const char* line);
// How many QueueAdd calls are waiting for room in a full queue now.
int QueueAddsWaiting();
// Removes the line at a position; out of range does nothing.
void QueueRemove(int position);

// The text after "PASSWORD=" of the first password line, or nothing.
std::optional<std::string> OutboxPassword();
void OutboxRemovePassword();
// The first result line, or nothing.
std::optional<std::string> OutboxResult();
// Copies of every result line, in order (the results waiting to be sent).
std::vector<std::string> OutboxResults();
void OutboxRemoveResult();
// Adds a line (trailing "\n" removed, equal lines ignoring case dropped), then
// makes the connection check installed by SetQueueCalls.
void OutboxAdd(const char* text);

// Guard flags of the two files: 0 free, 1 held; taken by an atomic
// test-and-set, waiting with a yield so a low-priority holder on the same
// processor can finish. Every change and copy-out of a file runs under its
// flag; the file itself is looked up (and loaded, which may log) before.
//
// Nesting, outermost first: OutboxBusy, then whatever the installed
// connection check takes (OutboxAdd makes it under OutboxBusy: QueueBusy to
// count the queue, the line files' table lock and the settings lock to read
// Ranges); under either guard, only the line files' failure lock (a failed
// write is noted, and reported once the guard is free). Nothing takes
// OutboxBusy while holding QueueBusy or one of those locks, and QueueBusy is
// never held across one of the installed calls.
extern std::atomic<int> QueueBusy;
extern std::atomic<int> OutboxBusy;

// Removes the first queued line equal to line (ignoring case) and reports
// whether there was one: the worker removes the unit it computed even when the
// coordinator withdrew another one meanwhile.
bool QueueRemoveLine(const char* line);

// The calls upwards, installed by the program at start: QueueAdd's start of
// computing (the program's keeps a start that meets a wind-down, so new work
// never waits for the next call) and OutboxAdd's check whether a call to the
// coordinator is due. Until installed, or with nullptr, neither is made.
void SetQueueCalls(void (*start_computation)(), void (*check_connection)());

// Tests: releases both guard flags (the files themselves are reset with
// ResetLineFiles).
void ResetQueue();
