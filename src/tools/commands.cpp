#include "tools/commands.h"

#include <cstdio>
#include <cstring>

namespace {

const char kSolveUsage[] =
    "usage: revstack-tool solve [--threads=N] [--reference] [WORK-line ...]\n"
    "       revstack-tool solve [--threads=N] --optimal [--json] [WORK-line ...]\n"
    "       revstack-tool solve [--threads=N] --canonical [WORK-line ...]\n"
    "Runs work lines (the arguments, or one per line on standard input) and prints\n"
    "the lines the program would log. A work line is\n"
    "  WORK=number,name,flips,v1,v2,...,vN\n"
    "with the stack's values 1..N from the top down; the search looks for every\n"
    "way of sorting it in fewer than `flips` prefix reversals. \"0 solutions\n"
    "found\" means that none is shorter than the flip count asked for.\n"
    "  --threads=N   search each unit on N threads (default 0: every processor\n"
    "                this program may use); the lines are those of one thread\n"
    "  --reference   use the reference search instead of the fast one\n"
    "  --optimal     find and prove a shortest solution of each stack: rounds of\n"
    "                the fast search at rising flip counts from the breakpoint\n"
    "                count; the line's flip count, unless 0, only caps them\n"
    "  --json        with --optimal, one JSON object per stack: name, length,\n"
    "                flips (first flip first), nodes and ms\n"
    "  --canonical   print only what revstack-boinc writes to its result file:\n"
    "                the result lines and the summary without its time, which\n"
    "                are the same on every machine\n";

const char kBenchUsage[] =
    "usage: revstack-tool bench [--threads=N] [fast|reference|fast-avx2|fast-sse2|fast-portable|fast-scalar|"
    "fast-avx512 ...]\n"
    "Runs the search benchmark with each search named (default: fast, on the\n"
    "instruction set measured fastest on this processor, which it names; a\n"
    "fast-* name holds the fast search to one instruction set); the last line\n"
    "is the node total, the same on every machine. --threads=N runs each unit\n"
    "on N threads (default 1; 0: every processor this program may use).\n";

const char kMakeDbUsage[] =
    "usage: revstack-tool make-db [options] source...\n"
    "  -o FILE                  write FILE instead of REVSTACK.BIN\n"
    "  --force                  replace an existing file\n"
    "  --append                 add the units after those of an existing file\n"
    "sources, taken in order:\n"
    "  --text FILE              one unit per line: name flip-count value...\n"
    "                           (blanks or commas between fields; # starts a comment)\n"
    "  --perms N FLIPS NAME     every permutation of 1..N (N at most 9), named NAME.1,\n"
    "                           NAME.2, ... (the number as wide as the last one)\n"
    "  --random N COUNT SEED FLIPS NAME\n"
    "                           COUNT random stacks of 1..N (N at most 100) from SEED,\n"
    "                           named as with --perms\n"
    "A flip count of auto (in --random and --text) is one above the length of a\n"
    "solution found by a quick heuristic, so every such unit has a solution.\n"
    "A unit's family is its name up to the first - or /: a solution reported for\n"
    "it lowers the flip count of every free unit whose name begins with the\n"
    "family. Each generated stack is a family of its own; names whose family\n"
    "would take in another generated stack are refused, and a --text file that\n"
    "gives different stacks one family is warned about.\n";

const char kShowDbUsage[] =
    "usage: revstack-tool show-db [-W FOLDER] [--json|--csv] [FILE]\n"
    "Prints every record of the work database (default REVSTACK.BIN): its work\n"
    "number, name, flip count, owner (by name when USERS.DAT beside it names\n"
    "them), state and claim time, then the totals per state. A file that is not\n"
    "a work database (a size that is no whole number of 128-byte records, or a\n"
    "record no program writes) is refused with status 1.\n"
    "  -W FOLDER  read the files in FOLDER (a relative FILE too)\n"
    "  --json     one JSON array of the records; --csv: one CSV line each\n";

const char kShowUsersUsage[] =
    "usage: revstack-tool show-users [-W FOLDER] [--json|--csv] [FILE]\n"
    "Prints the user registry (default USERS.DAT): ID, name, team, credited hours\n"
    "and dates. E-mail addresses and passwords are never shown. A file that is\n"
    "not a user registry (416-byte records) is refused with status 1.\n"
    "  -W FOLDER  read the files in FOLDER (a relative FILE too)\n"
    "  --json     one JSON array of the users; --csv: one CSV line each\n";

const char kStatusUsage[] =
    "usage: revstack-tool status [-W FOLDER] [--json]\n"
    "Reads a volunteer's working folder (default: the current folder) and prints\n"
    "whether a copy runs there, the user (never the password), the queued units,\n"
    "the results waiting in the outbox, the last results and the calls.\n";

const char kCtlUsage[] =
    "usage: revstack-tool ctl [-W FOLDER] [--json] COMMAND\n"
    "Controls the revstack or revstackd running in a working folder (default: the\n"
    "current folder), over a socket only the same user may use. Commands:\n"
    "  status          what the window would show: title, run state, queue, outbox,\n"
    "                  the last log lines\n"
    "  stop            stop computing (Esc)\n"
    "  continue        continue computing (Ctrl+O)\n"
    "  update          call the coordinator now\n"
    "  quit            end the program in order\n"
    "  reload          a coordinator reads units appended to REVSTACK.BIN\n"
    "  release INDEX   a coordinator frees one unit\n"
    "  withdraw INDEX  a coordinator withdraws one unit\n";

const char kBoincExportUsage[] =
    "usage: revstack-tool boinc-export [-W FOLDER] [-o DIR] [--count N]\n"
    "Takes the first N (default 1) free units of the work database in FOLDER\n"
    "(default: the current folder), claims them for the registry account of\n"
    "BOINC (registered on first use, its ID kept in BOINCUSER.TXT) and writes one\n"
    "input file per unit, DIR/revstack_<work number> (default DIR: boinc-work),\n"
    "holding its WORK line. Prints the path of each file written.\n";

const char kBoincCheckUsage[] =
    "usage: revstack-tool boinc-check [-W FOLDER] FILE...\n"
    "Checks that each file is a well-formed result of revstack-boinc: every unit's\n"
    "result lines replay to a sorted stack at their stated lengths, below the flip\n"
    "count of the unit in the work database of FOLDER, and its summary is there.\n"
    "Exit status 0 for a valid result, 1 otherwise.\n";

const char kBoincCompareUsage[] =
    "usage: revstack-tool boinc-compare FILE1 FILE2\n"
    "Compares two results of one unit: exit status 0 when they are equal byte for\n"
    "byte, 1 when they differ or one is not a result.\n";

const char kBoincImportUsage[] =
    "usage: revstack-tool boinc-import [-W FOLDER] WU_ID FILE...\n"
    "       revstack-tool boinc-import [-W FOLDER] --error N WU_ID\n"
    "Records the canonical result FILE of BOINC's workunit WU_ID in the\n"
    "coordinator's files in FOLDER as a delivered result is recorded: WORKDONE.TXT,\n"
    "the family's flip counts, the unit done. The unit is found from the result;\n"
    "one recorded before is left as it is. With --error, the failure N of the\n"
    "workunit is written to BOINCERRORS.TXT.\n";

const ToolCommand kCommands[] = {
    {"solve", SolveCommand, "run work lines and print the lines the program would log", kSolveUsage},
    {"bench", BenchCommand, "run the search benchmark", kBenchUsage},
    {"make-db", MakeDbCommand, "prepare the work database REVSTACK.BIN", kMakeDbUsage},
    {"show-db", ShowDbCommand, "print the work database", kShowDbUsage},
    {"show-users", ShowUsersCommand, "print the user registry", kShowUsersUsage},
    {"status", StatusCommand, "show a volunteer's working folder", kStatusUsage},
    {"ctl", CtlCommand, "control a running revstack or revstackd", kCtlUsage},
    {"boinc-export", BoincExportCommand, "hand free units to a BOINC project", kBoincExportUsage},
    {"boinc-check", BoincCheckCommand, "check a BOINC result (for script_validator)", kBoincCheckUsage},
    {"boinc-compare", BoincCompareCommand, "compare two BOINC results", kBoincCompareUsage},
    {"boinc-import", BoincImportCommand, "record a BOINC result (for script_assimilator)", kBoincImportUsage},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

bool ReadThreadCount(const char* text, int* threads) {
  if (text == nullptr || *text == '\0') return false;
  int n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (*p - '0');
    if (n > kMaxThreadCount) return false;
  }
  *threads = n;
  return true;
}

const ToolCommand* ToolCommands() { return kCommands; }

int UsageError(const char* command, const std::string& message) {
  fprintf(stderr, "revstack-tool %s: %s\n", command, message.c_str());
  // The usage lines: the first and those that go on with the program's name.
  const char* usage = ToolUsage(command);
  for (const char* line = usage; *line != '\0';) {
    const char* end = strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    if (line != usage && strncmp(line, "       revstack-tool ", 21) != 0) break;
    fprintf(stderr, "%.*s\n", static_cast<int>(length), line);
    line += length + (end != nullptr ? 1 : 0);
  }
  fprintf(stderr, "Try 'revstack-tool %s --help' for more.\n", command);
  return kExitUsage;
}

std::string ArgumentProblem(const OptionReader& reader) {
  if (reader.Failed()) return reader.Error();
  if (reader.IsOption()) return "unknown option '" + reader.Current() + "'";
  return "unexpected argument '" + reader.Current() + "'";
}

const char* WorkLineErrorText(int code) {
  switch (code) {
    case 1:
      return "the line does not begin with WORK=";
    case 2:
      return "no comma after the work number";
    case 3:
      return "the name is longer than 99 characters or no comma ends it";
    case 4:
      return "the values are not a permutation of 1 to their count";
    case 5:
      return "a value is not a number followed by a comma or the line's end";
    case 6:
      return "more than 100 values";
    case 7:
      return "the flip count is above 151";
    default:
      return "unknown error";
  }
}

const char* ToolUsage(const char* name) {
  for (const ToolCommand* c = kCommands; c->name != nullptr; ++c) {
    if (strcmp(c->name, name) == 0) return c->usage;
  }
  return "";
}
