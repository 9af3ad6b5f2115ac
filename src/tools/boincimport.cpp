// boinc-import: the assimilator's half of a BOINC project, for BOINC's
// script_assimilator. Records a canonical result in the coordinator's files
// as a volunteer's delivered lines are recorded (WORKDONE.TXT, the family's
// flip counts, the done mark), for the account that holds the units handed
// to BOINC. The unit is found from the result itself (its summary's work
// number); a unit that is done already is not recorded again.
//
//   boinc-import [-W FOLDER] WU_ID FILE...
//   boinc-import [-W FOLDER] --error N WU_ID
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/errors.h"
#include "server/workdb.h"
#include "tools/boincresult.h"
#include "tools/commands.h"

namespace {

constexpr char kBoincErrorsFile[] = "BOINCERRORS.TXT";

bool IsNumber(const char* text) {
  if (*text == '\0' || strlen(text) > 18) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// A workunit BOINC gave up: its unit stays held by the account until the
// statistics pass or the operator frees it; the failure is kept on record.
int RecordFailure(const char* mask, const char* wu_id, int32_t account) {
  char stamp[25];
  FormatCtime(WallTime(), stamp);
  const std::string line = std::string(stamp) + ", " + std::to_string(account) + ": BOINC workunit " + wu_id +
                           " failed, error " + mask + "\n";
  return AppendTextFile(kBoincErrorsFile, line.c_str(), 0666) ? kExitOk : kExitFailure;
}

// 0, or the failure of a write (the result then stays with the assimilator,
// which calls again).
bool Record(const std::string& text, int32_t account) {
  return RecordResult(text.c_str(), account) != kServerError;
}

}  // namespace

int BoincImportCommand(int argc, char** argv) {
  std::string folder, mask;
  bool have_folder = false, failed = false;
  std::vector<std::string> operands;  // WU_ID, then the files
  for (OptionReader options(argc, argv); !options.Done();) {
    if (options.Value("-W", &folder)) {
      have_folder = true;
    } else if (options.Value("--error", &mask)) {
      failed = true;
    } else if (!options.Failed() && !options.IsOption()) {
      operands.push_back(options.Operand());
    } else {
      return UsageError("boinc-import", ArgumentProblem(options));
    }
  }
  if (failed && (operands.size() != 1 || !IsNumber(mask.c_str())))
    return UsageError("boinc-import", "--error takes the error number, then the workunit's ID alone");
  if (!failed && operands.size() < 2)
    return UsageError("boinc-import", "a workunit's ID and its result file");
  if (!IsNumber(operands[0].c_str()))
    return UsageError("boinc-import", "a workunit's ID is a number, not '" + operands[0] + "'");
  std::vector<ResultUnit> units;
  for (size_t i = 1; !failed && i < operands.size(); ++i) {
    std::string text, error;
    if (!ReadCanonicalResult(operands[i].c_str(), &text, &units, &error)) {
      fprintf(stderr, "revstack-tool boinc-import: %s\n", error.c_str());
      return kExitFailure;
    }
  }
  if (!OpenCoordinatorFolder("boinc-import", have_folder ? folder.c_str() : nullptr, 600))
    return kExitFailure;
  const int32_t account = BoincAccount(false);
  if (account == 0) {
    fprintf(stderr,
            "revstack-tool boinc-import: no BOINC account in this folder (boinc-export registers it)\n");
    return kExitFailure;
  }
  if (failed) return RecordFailure(mask.c_str(), operands[0].c_str(), account);
  const char* wu_id = operands[0].c_str();
  for (const ResultUnit& unit : units) {
    std::string error;
    if (!CheckResultUnit(unit, &error)) {
      fprintf(stderr, "revstack-tool boinc-import: workunit %s: %s\n", wu_id, error.c_str());
      return kExitFailure;
    }
  }
  for (const ResultUnit& unit : units) {
    const int32_t owner = WorkAt(unit.work_number)->Owner;
    if (owner < 0 && owner != -1) {
      printf("unit %d (workunit %s) was recorded before\n", unit.work_number, wu_id);
      continue;
    }
    for (const std::string& line : unit.lines) {
      if (!Record(line, account)) return kExitFailure;
    }
    // The summary carries no time (BOINC grants the credit): it marks the
    // unit done for the account without crediting it.
    if (!Record(unit.summary, account)) return kExitFailure;
    const bool done =
        WorkAt(unit.work_number)->Owner == static_cast<int32_t>(static_cast<uint32_t>(account) | 0x80000000u);
    printf("unit %d (workunit %s) recorded%s\n", unit.work_number, wu_id,
           done ? "" : ", but it was no longer held for BOINC: not marked done");
  }
  return kExitOk;
}
