// revstack-tool solve: runs work lines and prints the lines the program would
// show in its log, writing no file. Lines come from the arguments, or one per
// line from standard input.
//
//   solve [--reference] [WORK-line ...]
#include <cstdio>
#include <cstring>
#include <string>

#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"
#include "tools/commands.h"

namespace {

void Show(const char* text) { fputs(text, stdout); }
void Drop(const char*) {}
void NoOverwrite() {}
const ReportSink kSolveSink = {Show, Show, Drop, Drop, NoOverwrite};

// Returns 1 when the line was malformed.
int Solve(const char* line, SearchFunction search) {
  int code = RunWorkUnitWith(line, search);
  if (code != 0) printf("Fatal error %d\n", code);
  fflush(stdout);
  return code != 0 ? 1 : 0;
}

}  // namespace

int SolveCommand(int argc, char** argv) {
  SearchFunction search = StartFastSearch;
  int first = 0;
  if (argc > 0 && strcmp(argv[0], "--reference") == 0) {
    search = StartSearch;
    first = 1;
  }
  SetReportSink(&kSolveSink);
  int failed = 0;
  if (first < argc) {
    for (int i = first; i < argc; ++i) failed |= Solve(argv[i], search);
  } else {
    std::string line;
    int ch;
    bool more = true;
    while (more) {
      line.clear();
      while ((ch = getchar()) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
      more = ch != EOF;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) failed |= Solve(line.c_str(), search);
    }
  }
  SetReportSink(nullptr);
  return failed;
}
