// The three ways show-db and show-users print their rows: aligned text for a
// person, CSV and JSON for scripts.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

enum class TableFormat { kText, kCsv, kJson };

// Reads --json or --csv, -W FOLDER (entered as status and ctl enter it; a
// relative file name is then found there) and at most one file name. 0, or
// the exit status after a message: kExitUsage for a usage error,
// kExitFailure for a folder that cannot be entered.
int ReadTableOptions(const char* command, int argc, char** argv, TableFormat* format, std::string* file);

// Reads a file of fixed-size records whole into *data. False, after a
// message on standard error, when it cannot be read, when its size is not a
// whole number of records, or when a record fails check (which says why it
// cannot be one, or returns nullptr): what says what the file should be.
bool ReadRecordFile(const char* command, const char* path, size_t record_size, const char* what,
                    const char* (*check)(const char* record), std::string* data);

// One CSV field, quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);

// printf's formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One table on standard output in the chosen format: the header line (text
// or CSV) at once, then each row as its text line, CSV line or JSON object,
// and at the end the text's closing line or the whole JSON array.
class TableWriter {
 public:
  TableWriter(TableFormat format, const std::string& text_header, const std::string& csv_header);
  // The row in each format; the lines without their line end.
  void Row(const std::string& text, const std::string& csv, nlohmann::json object);
  // The text's closing line (without its line end), or the JSON array.
  void Finish(const std::string& text_footer);

 private:
  TableFormat format_;
  nlohmann::json rows_ = nlohmann::json::array();
};
