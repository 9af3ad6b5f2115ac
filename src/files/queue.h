// The work queue FLIPWORK.INI and the outbox LOG.TXT.
#pragma once

#include <optional>
#include <string>

int QueueCount();
// A copy of the line at a 0-based position, or nothing when out of range.
std::optional<std::string> QueueLine(int position);
// Adds a work line (waiting for room), then calls StartComputation.
void QueueAdd(const char* line);
// Removes the line at a position; out of range does nothing.
void QueueRemove(int position);

// The text after "PASSWORD=" of the first password line, or nothing.
std::optional<std::string> OutboxPassword();
void OutboxRemovePassword();
// The first result line, or nothing.
std::optional<std::string> OutboxResult();
void OutboxRemoveResult();
// Adds a line (trailing "\n" removed, equal lines ignoring case dropped), then
// calls CheckConnectionWanted.
void OutboxAdd(const char* text);
