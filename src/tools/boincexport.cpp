// boinc-export: the work generator's half of a BOINC project. Takes free
// units of the work database, claims each for the registry account of BOINC
// (so that the coordinator hands it to nobody else, and a unit BOINC gives
// up can be freed as any other), and writes one input file per unit, named
// revstack_<work number>, holding its WORK line. Prints each file's path.
//
//   boinc-export [-W FOLDER] [-o DIR] [--count N]
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fileio.h"
#include "server/users.h"
#include "server/workdb.h"
#include "tools/boincresult.h"
#include "tools/commands.h"

namespace {

constexpr long kMaxExport = 100000;

bool ReadCount(const char* text, long* count) {
  char* end = nullptr;
  errno = 0;
  const long n = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n < 1 || n > kMaxExport) return false;
  *count = n;
  return true;
}

}  // namespace

int BoincExportCommand(int argc, char** argv) {
  int i = 0;
  const char* folder = nullptr;
  const char* out = "boinc-work";
  long count = 1;
  if (!ReadFolderOption("boinc-export", argc, argv, &i, &folder)) return kExitUsage;
  for (; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "-o") == 0 && has_value) {
      out = argv[++i];
    } else if (strcmp(argv[i], "--count") == 0 && has_value && ReadCount(argv[i + 1], &count)) {
      ++i;
    } else {
      fprintf(stderr, "revstack-tool boinc-export: bad argument '%s'\n%s", argv[i],
              ToolUsage("boinc-export"));
      return kExitUsage;
    }
  }
  // The folder for the files, made when missing, as an absolute path: it is
  // given from where the command was started.
  if (mkdir(out, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "revstack-tool boinc-export: cannot make %s: %s\n", out, strerror(errno));
    return kExitFailure;
  }
  char out_path[PATH_MAX];
  if (realpath(out, out_path) == nullptr) {
    fprintf(stderr, "revstack-tool boinc-export: cannot use %s: %s\n", out, strerror(errno));
    return kExitFailure;
  }
  if (!OpenCoordinatorFolder("boinc-export", folder, 60)) return kExitFailure;
  const int32_t account = BoincAccount(true);
  if (account == 0) {
    fprintf(stderr, "revstack-tool boinc-export: cannot register the BOINC account in %s\n", kUsersFile);
    return kExitFailure;
  }
  long exported = 0;
  for (int32_t index = WorkFirstFree(); index < WorkCount() && exported < count; ++index) {
    if (WorkAt(index)->Owner != 0) continue;
    const std::string path = std::string(out_path) + "/revstack_" + std::to_string(index);
    const std::string line = std::string(FormatWork(index)) + "\n";
    // The file first: a unit is never held for BOINC without its file.
    if (!ReplaceFile(path.c_str(), ".new", line.data(), line.size(), 0644)) {
      fprintf(stderr, "revstack-tool boinc-export: cannot write %s: %s\n", path.c_str(), strerror(errno));
      return kExitFailure;
    }
    if (!SetWorkOwner(index, account)) {
      unlink(path.c_str());
      fprintf(stderr, "revstack-tool boinc-export: cannot claim unit %d in %s\n", index, kWorkFile);
      return kExitFailure;
    }
    printf("%s\n", path.c_str());
    ++exported;
  }
  if (exported == 0) fprintf(stderr, "revstack-tool boinc-export: no free unit left\n");
  return kExitOk;
}
