#include "tools/commands.h"

const ToolCommand* ToolCommands() {
  static const ToolCommand kCommands[] = {
      {"solve", SolveCommand},    {"bench", BenchCommand},          {"make-db", MakeDbCommand},
      {"show-db", ShowDbCommand}, {"show-users", ShowUsersCommand}, {nullptr, nullptr},
  };
  return kCommands;
}
