// The results log SOLUTION.TXT.
#pragma once

// Appends text to SOLUTION.TXT, preceded by a stamp line when one is due;
// true when the whole text was written.
bool AppendResults(const char* text);

// LogPrint(text), then AppendResults(text).
void LogRecord(const char* text);

// Tests: forgets the time of the last stamp, as at program start.
void ResetResults();
