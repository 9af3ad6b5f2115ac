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
  std::string folder;
  bool have_folder = false;
  std::vector<std::string> files;
  for (OptionReader options(argc, argv); !options.Done();) {
    if (options.Value("-W", &folder)) {
      have_folder = true;
    } else if (!options.Failed() && !options.IsOption()) {
      files.push_back(options.Operand());
    } else {
      return UsageError("boinc-check", ArgumentProblem(options));
    }
  }
  if (files.empty()) return UsageError("boinc-check", "no result file");
  // Paths are taken as given, before the folder is entered.
  std::vector<std::vector<ResultUnit>> results(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::string text, error;
    if (!ReadCanonicalResult(files[i].c_str(), &text, &results[i], &error)) {
      fprintf(stderr, "revstack-tool boinc-check: %s\n", error.c_str());
      return kExitFailure;
    }
  }
  if (!OpenCoordinatorFolder("boinc-check", have_folder ? folder.c_str() : nullptr, 60)) return kExitFailure;
  for (size_t i = 0; i < files.size(); ++i) {
    for (const ResultUnit& unit : results[i]) {
      std::string error;
      if (!CheckResultUnit(unit, &error)) {
        fprintf(stderr, "revstack-tool boinc-check: %s: %s\n", files[i].c_str(), error.c_str());
        return kExitFailure;
      }
    }
  }
  return kExitOk;
}
