// boinc-compare: the comparison of BOINC's script_validator: two results of
// one unit are equal byte for byte, which the search's sameness on every
// machine makes the whole test.
//
//   boinc-compare FILE1 FILE2
#include <cstdio>
#include <string>
#include <vector>

#include "tools/boincresult.h"
#include "tools/commands.h"

int BoincCompareCommand(int argc, char** argv) {
  std::vector<std::string> files;
  for (OptionReader options(argc, argv); !options.Done();) {
    if (options.IsOption()) return UsageError("boinc-compare", ArgumentProblem(options));
    files.push_back(options.Operand());
  }
  if (files.size() != 2) return UsageError("boinc-compare", "two result files are compared");
  std::string text[2];
  for (int i = 0; i < 2; ++i) {
    std::vector<ResultUnit> units;
    std::string error;
    if (!ReadCanonicalResult(files[i].c_str(), &text[i], &units, &error)) {
      fprintf(stderr, "revstack-tool boinc-compare: %s\n", error.c_str());
      return kExitFailure;
    }
  }
  if (text[0] != text[1]) {
    fprintf(stderr, "revstack-tool boinc-compare: %s and %s differ\n", files[0].c_str(), files[1].c_str());
    return kExitFailure;
  }
  return kExitOk;
}
