// A report sink that keeps every line the search engine sends out.
#pragma once

#include <string>
#include <vector>

#include "search/workunit.h"

// Each entry is "<where>:<text>" with where one of print, record, outbox,
// title, and "overwrite" alone for the flag.
std::vector<std::string>& CapturedLines();

// Installs the capturing sink and clears what was captured.
void StartCapture();
// Restores the program's sink.
void StopCapture();

// Only the texts that went to one place, in order.
std::vector<std::string> CapturedTo(const std::string& where);

// Runs the line with the search and returns its result code; *lines gets the
// texts given to record and outbox, in order, as "record:" / "outbox:" entries.
int RunCaptured(const char* line, SearchFunction search, std::vector<std::string>* lines);

// The worked example "WORK=1234,T-5,6,2,1,4,3,5" as the engine reports it:
// the problem line, then (when resumed from its second node) the resumption,
// its three solutions and the summary with the milliseconds given.
std::vector<std::string> WorkedExampleLines(bool resumed, const std::string& ms);
