// revstack-tool: command-line tools for volunteers and the project's operator.
#include <cstdio>
#include <cstring>

#include "tools/commands.h"

namespace {
void Usage() {
  fputs(
      "usage: revstack-tool <command> [arguments]\n"
      "  solve [--reference] [WORK-line ...]  run work lines (or one per line on stdin), print the log "
      "lines\n"
      "  bench [fast|reference ...]  run the search benchmark; the last line is the node total\n"
      "  make-db ...             prepare the work database REVSTACK.BIN\n"
      "  show-db [file]          print the work database\n"
      "  show-users [file]       print the user registry\n",
      stderr);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  for (const ToolCommand* c = ToolCommands(); c->name; ++c) {
    if (strcmp(argv[1], c->name) == 0) return c->run(argc - 2, argv + 2);
  }
  Usage();
  return 2;
}
