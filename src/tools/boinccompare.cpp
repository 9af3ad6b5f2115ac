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
  if (argc != 2) {
    fprintf(stderr, "revstack-tool boinc-compare: two result files, please\n%s", ToolUsage("boinc-compare"));
    return kExitUsage;
  }
  std::string text[2];
  for (int i = 0; i < 2; ++i) {
    std::vector<ResultUnit> units;
    std::string error;
    if (!ReadCanonicalResult(argv[i], &text[i], &units, &error)) {
      fprintf(stderr, "revstack-tool boinc-compare: %s\n", error.c_str());
      return kExitFailure;
    }
  }
  if (text[0] != text[1]) {
    fprintf(stderr, "revstack-tool boinc-compare: %s and %s differ\n", argv[0], argv[1]);
    return kExitFailure;
  }
  return kExitOk;
}
