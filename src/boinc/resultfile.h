// The task's two files: the work lines of the logical file "in" and the
// canonical result "out", which is rewritten whole after every line it gains,
// so that it always holds at least what the last checkpoint saw.
#pragma once

#include <string>
#include <vector>

// The work lines of a file: one a line, CR LF or LF ends, blank lines
// skipped. False when the file cannot be read.
bool ReadWorkLines(const std::string& path, std::vector<std::string>* lines);

// What an earlier run of the task left in "out".
struct ResultSoFar {
  std::vector<std::string> lines;  // every line, each with its "\n"
  size_t units_done = 0;           // summaries among them
  size_t open_lines = 0;           // result lines after the last summary
};
// A missing file is an empty result.
ResultSoFar ReadResultSoFar(const std::string& path);

// Keeps the first `keep` result lines of the unfinished unit.
void CutOpenUnit(ResultSoFar* result, size_t keep);

// Replaces the file with the lines, through a temporary file beside it.
bool WriteResult(const std::string& path, const ResultSoFar& result);
