// boinc-check: the check of BOINC's script_validator for one result: every
// unit block of the file is a true result of its unit in the work database.
//
//   boinc-check [-W FOLDER] FILE...
#include <cstdio>
#include <string>
#include <vector>

#include "server/workdb.h"
#include "tools/boincresult.h"
#include "tools/commands.h"

int BoincCheckCommand(int argc, char** argv) {
  int first = 0;
  const char* folder = nullptr;
  if (!ReadFolderOption("boinc-check", argc, argv, &first, &folder)) return kExitUsage;
  if (first >= argc) {
    fprintf(stderr, "revstack-tool boinc-check: no result file\n%s", ToolUsage("boinc-check"));
    return kExitUsage;
  }
  // Paths are taken as given, before the folder is entered.
  std::vector<std::vector<ResultUnit>> results(static_cast<size_t>(argc - first));
  for (int i = first; i < argc; ++i) {
    std::string text, error;
    if (!ReadCanonicalResult(argv[i], &text, &results[static_cast<size_t>(i - first)], &error)) {
      fprintf(stderr, "revstack-tool boinc-check: %s\n", error.c_str());
      return kExitFailure;
    }
  }
  if (!OpenCoordinatorFolder("boinc-check", folder, 60)) return kExitFailure;
  for (int i = first; i < argc; ++i) {
    for (const ResultUnit& unit : results[static_cast<size_t>(i - first)]) {
      std::string error;
      if (!CheckResultUnit(unit, &error)) {
        fprintf(stderr, "revstack-tool boinc-check: %s: %s\n", argv[i], error.c_str());
        return kExitFailure;
      }
    }
  }
  return kExitOk;
}
