#include "tools/tableout.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/fileio.h"
#include "tools/commands.h"
#include "tools/runningcopy.h"

int ReadTableOptions(const char* command, int argc, char** argv, TableFormat* format, std::string* file) {
  bool json = false, csv = false;
  std::string folder;
  bool have_folder = false;
  for (OptionReader options(argc, argv); !options.Done();) {
    if (options.Flag("--json")) {
      json = true;
    } else if (options.Flag("--csv")) {
      csv = true;
    } else if (options.Value("-W", &folder)) {
      have_folder = true;
    } else if (!options.Failed() && !options.IsOption() && file->empty()) {
      *file = options.Operand();
    } else {
      return UsageError(command, ArgumentProblem(options));
    }
  }
  if (json && csv) return UsageError(command, "--json and --csv cannot be used together");
  *format = json ? TableFormat::kJson : csv ? TableFormat::kCsv : TableFormat::kText;
  if (have_folder && !EnterCopyFolder(command, folder.c_str())) return kExitFailure;
  return 0;
}

bool ReadRecordFile(const char* command, const char* path, size_t record_size, const char* what,
                    const char* (*check)(const char* record), std::string* data) {
  bool opened = false;
  if (!ReadWholeFile(path, data, &opened)) {
    fprintf(stderr, "revstack-tool %s: cannot %s %s: %s\n", command, opened ? "read" : "open", path,
            strerror(errno));
    return false;
  }
  if (data->size() % record_size != 0) {
    fprintf(stderr,
            "revstack-tool %s: %s is not %s: its %zu bytes are not a whole number of %zu-byte records\n",
            command, path, what, data->size(), record_size);
    return false;
  }
  for (size_t at = 0; at < data->size(); at += record_size) {
    if (const char* problem = check(data->data() + at)) {
      fprintf(stderr, "revstack-tool %s: %s is not %s: record %zu %s\n", command, path, what,
              at / record_size, problem);
      return false;
    }
  }
  return true;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

TableWriter::TableWriter(TableFormat format, const std::string& text_header, const std::string& csv_header)
    : format_(format) {
  if (format_ == TableFormat::kText) printf("%s\n", text_header.c_str());
  if (format_ == TableFormat::kCsv) printf("%s\n", csv_header.c_str());
}

void TableWriter::Row(const std::string& text, const std::string& csv, nlohmann::json object) {
  switch (format_) {
    case TableFormat::kText:
      printf("%s\n", text.c_str());
      break;
    case TableFormat::kCsv:
      printf("%s\n", csv.c_str());
      break;
    case TableFormat::kJson:
      rows_.push_back(std::move(object));
      break;
  }
}

void TableWriter::Finish(const std::string& text_footer) {
  if (format_ == TableFormat::kText) printf("%s\n", text_footer.c_str());
  if (format_ == TableFormat::kJson) printf("%s\n", rows_.dump(2).c_str());
}
