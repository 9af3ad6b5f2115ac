#include "tools/tableout.h"

#include <cerrno>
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
