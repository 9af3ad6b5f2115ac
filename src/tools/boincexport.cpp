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
  std::string folder, out = "boinc-work", count_text;
  bool have_folder = false;
  long count = 1;
  for (OptionReader options(argc, argv); !options.Done();) {
    if (options.Value("-W", &folder)) {
      have_folder = true;
    } else if (options.Value("-o", &out)) {
      continue;
    } else if (options.Value("--count", &count_text)) {
      if (!ReadCount(count_text.c_str(), &count))
        return UsageError("boinc-export",
                          "--count takes a number from 1 to 100000, not '" + count_text + "'");
    } else {
      return UsageError("boinc-export", ArgumentProblem(options));
    }
  }
  // The folder for the files, made when missing, as an absolute path: it is
  // given from where the command was started.
  if (mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "revstack-tool boinc-export: cannot make %s: %s\n", out.c_str(), strerror(errno));
    return kExitFailure;
  }
  char out_path[PATH_MAX];
  if (realpath(out.c_str(), out_path) == nullptr) {
    fprintf(stderr, "revstack-tool boinc-export: cannot use %s: %s\n", out.c_str(), strerror(errno));
    return kExitFailure;
  }
  if (!OpenCoordinatorFolder("boinc-export", have_folder ? folder.c_str() : nullptr, 60)) return kExitFailure;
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
