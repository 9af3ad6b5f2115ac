#include "tools/tableout.h"

#include <cstring>

#include "tools/commands.h"

bool ReadTableOptions(const char* command, int argc, char** argv, TableFormat* format, const char** file) {
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0) {
      *format = TableFormat::kJson;
    } else if (strcmp(argv[i], "--csv") == 0) {
      *format = TableFormat::kCsv;
    } else if (argv[i][0] != '-' && *file == nullptr) {
      *file = argv[i];
    } else {
      fprintf(stderr, "revstack-tool %s: unexpected argument '%s'\n%s", command, argv[i], ToolUsage(command));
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
