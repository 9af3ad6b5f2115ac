// The sub-commands of revstack-tool; each lives in its own source file.
#pragma once

#include <string>

#include "util/options.h"

struct ToolCommand {
  const char* name;
  int (*run)(int argc, char** argv);  // arguments after the command's name
  const char* summary;                // one line for the list of commands
  const char* usage;                  // the command's whole usage text
};

int SolveCommand(int argc, char** argv);         // solve.cpp
int BenchCommand(int argc, char** argv);         // bench.cpp
int MakeDbCommand(int argc, char** argv);        // makedb.cpp
int ShowDbCommand(int argc, char** argv);        // showdb.cpp
int ShowUsersCommand(int argc, char** argv);     // showusers.cpp
int StatusCommand(int argc, char** argv);        // status.cpp
int CtlCommand(int argc, char** argv);           // ctl.cpp
int BoincExportCommand(int argc, char** argv);   // boincexport.cpp
int BoincCheckCommand(int argc, char** argv);    // boinccheck.cpp
int BoincCompareCommand(int argc, char** argv);  // boinccompare.cpp
int BoincImportCommand(int argc, char** argv);   // boincimport.cpp

// The table, ended by an entry with a null name.
const ToolCommand* ToolCommands();
// The usage text of a command by name (empty for an unknown one).
const char* ToolUsage(const char* name);

// The number of --threads=N: decimal digits, 0 to kMaxThreadCount.
constexpr int kMaxThreadCount = 1024;
bool ReadThreadCount(const char* text, int* threads);

// Exit statuses of every command.
enum ToolExit { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// A usage error of a command: "revstack-tool COMMAND: message", the
// command's usage line and where its help is, on standard error. Returns
// kExitUsage.
int UsageError(const char* command, const std::string& message);
// The message of the usage error for the argument an OptionReader stopped
// at: its error, an unknown option, or an unexpected argument.
std::string ArgumentProblem(const OptionReader& reader);

// What a work line's parse code means ("more than 100 values"), for the
// tools' "Fatal error N: ..." lines.
const char* WorkLineErrorText(int code);
