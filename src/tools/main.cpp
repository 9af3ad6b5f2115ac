// revstack-tool: command-line tools for volunteers and the project's operator.
#include <cstdio>
#include <cstring>

#include "tools/commands.h"
#include "view/title.h"

namespace {

void Usage(FILE* out) {
  fputs("usage: revstack-tool COMMAND [arguments]\n       revstack-tool COMMAND --help\n\nCommands:\n", out);
  for (const ToolCommand* c = ToolCommands(); c->name != nullptr; ++c) {
    fprintf(out, "  %-13s %s\n", c->name, c->summary);
  }
  fputs(
      "\nAn option's value may follow it after = or as the next argument.\n"
      "Exit status: 0 on success, 1 when the command failed (a file it cannot read\n"
      "or write, a copy it cannot reach), 2 for a usage error.\n",
      out);
}

bool IsHelp(const char* arg) { return strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return kExitUsage;
  }
  if (IsHelp(argv[1])) {
    Usage(stdout);
    return kExitOk;
  }
  if (strcmp(argv[1], "--version") == 0) {
    printf("revstack-tool (Revstack) %s\n", kProgramVersion);
    return kExitOk;
  }
  for (const ToolCommand* c = ToolCommands(); c->name; ++c) {
    if (strcmp(argv[1], c->name) != 0) continue;
    for (int i = 2; i < argc; ++i) {
      if (IsHelp(argv[i])) {
        fputs(c->usage, stdout);
        return kExitOk;
      }
    }
    return c->run(argc - 2, argv + 2);
  }
  fprintf(stderr, "revstack-tool: unknown command '%s'\n", argv[1]);
  Usage(stderr);
  return kExitUsage;
}
