// The three ways show-db and show-users print their rows: aligned text for a
// person, CSV and JSON for scripts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum class TableFormat { kText, kCsv, kJson };

// Reads --json / --csv and at most one file name; false (after a usage
// message) for anything else.
bool ReadTableOptions(const char* command, int argc, char** argv, TableFormat* format, const char** file);

// One CSV field, quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);
