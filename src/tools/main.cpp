// revstack-tool: command-line tools for volunteers and the project's operator.
#include <cstdio>
#include <cstring>

#include "tools/commands.h"
#include "view/title.h"

namespace {

// With every_command, each command's whole usage follows.
void Usage(FILE* out, bool every_command) {
  fputs("usage: revstack-tool COMMAND [arguments]\n       revstack-tool COMMAND --help\n\nCommands:\n", out);
  for (const ToolCommand* c = ToolCommands(); c->name != nullptr; ++c) {
    fprintf(out, "  %-13s  %s\n", c->name, c->summary);
  }
  fputs(
      "\nAn option's value may follow it after = or as the next argument.\n"
      "Exit status: 0 on success, 1 when the command failed (a file it cannot read\n"
      "or write, a copy it cannot reach), 2 for a usage error.\n",
      out);
  for (const ToolCommand* c = ToolCommands(); every_command && c->name != nullptr; ++c) {
    fprintf(out, "\n%s:\n", c->name);
    // Indented, so that each command's text stays one block.
    for (const char* line = c->usage; *line != '\0';) {
      const char* end = strchr(line, '\n');
      const size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
      fprintf(out, "  %.*s\n", static_cast<int>(length), line);
      line += length + (end != nullptr ? 1 : 0);
    }
  }
}

bool IsHelp(const char* arg) { return strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr, false);
    return kExitUsage;
  }
  if (IsHelp(argv[1])) {
    Usage(stdout, true);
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
  Usage(stderr, false);
  return kExitUsage;
}
