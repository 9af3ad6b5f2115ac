// The sub-commands of revstack-tool; each lives in its own source file.
#pragma once

struct ToolCommand {
  const char* name;
  int (*run)(int argc, char** argv);  // arguments after the command's name
};

int SolveCommand(int argc, char** argv);      // solve.cpp
int BenchCommand(int argc, char** argv);      // bench.cpp
int MakeDbCommand(int argc, char** argv);     // makedb.cpp
int ShowDbCommand(int argc, char** argv);     // showdb.cpp
int ShowUsersCommand(int argc, char** argv);  // showusers.cpp

// The table, ended by an entry with a null name.
const ToolCommand* ToolCommands();
