// Every program's command line as a user meets it: help and version on
// standard output with status 0, usage errors on standard error with status
// 2, failures with status 1.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "files/settingkeys.h"
#include "support/tempfolder.h"

namespace {

std::string Program(const std::string& name) { return std::string(REVSTACK_BINARY_DIR) + "/" + name; }

struct Outcome {
  int status;
  std::string out, err;
};

// Runs a command line in a folder with a configuration folder of its own.
Outcome RunIn(const std::string& folder, const std::string& command) {
  std::string out_file = folder + "/out.txt", err_file = folder + "/err.txt";
  std::string line = "cd '" + folder + "' && XDG_CONFIG_HOME='" + folder + "/config' XDG_DATA_HOME='" +
                     folder + "/data' " + command + " >'" + out_file + "' 2>'" + err_file + "' </dev/null";
  int raw = system(line.c_str());
  Outcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out_file), ReadFile(err_file)};
  return outcome;
}

struct Case {
  const char* command;  // the program and its arguments, as a shell reads them
  int status;
  const char* out;  // text that standard output holds ("" for none expected)
  const char* err;  // text that standard error holds
};

const Case kCases[] = {
    // revstackd
    {"revstackd --help", 0, "Usage: revstackd", ""},
    {"revstackd -h", 0, "--exit-when-done", ""},
    {"revstackd --version", 0, "revstackd (Revstack) 1.0", ""},
    // The help, and so the manual page made from it, lists every settings key
    // with its default and bounds.
    {"revstackd --help", 0, "  Ranges\n      default 10, 0 to 100; work units kept queued", ""},
    {"revstackd --help", 0, "  ServerPort\n      default 2020, 0 to 65535 (others: the default); ", ""},
    {"revstackd --help", 0, "  FailedCallLimit\n      default 5, at least 1; ", ""},
    {"revstackd --help", 0, "  UserName\n      default empty, text of at most 255 characters; ", ""},
    {"revstackd --bogus", 2, "", "revstackd: unknown option --bogus"},
    {"revstackd -x", 2, "", "unknown option -x"},
    {"revstackd stray", 2, "", "unexpected argument stray"},
    {"revstackd -W", 2, "", "option -W needs a folder"},
    {"revstackd --server-port=99999", 2, "", "bad value for ServerPort: 99999 (above 65535)"},
    {"revstackd --ranges=abc", 2, "", "bad value for Ranges: abc (not a whole number)"},
    {"revstackd --ranges=101", 2, "", "(above 100)"},
    {"revstackd --set Priority=0", 2, "", "bad value for Priority: 0 (below 1)"},
    {"revstackd --set NoSuchKey=1", 2, "", "unknown setting NoSuchKey"},
    {"revstackd --set Ranges", 2, "", "--set needs KEY=VALUE"},
    {"revstackd --set", 2, "", "--set needs KEY=VALUE"},
    // A value as the next argument, as in GNU tools: read, then checked.
    {"revstackd --server-port 99999", 2, "", "bad value for ServerPort: 99999 (above 65535)"},
    {"revstackd --ranges abc", 2, "", "bad value for Ranges: abc (not a whole number)"},
    {"revstackd --set Priority=0", 2, "", "Usage: revstackd [options] [-W folder]\nTry 'revstackd --help'."},
    {"revstackd --ranges", 2, "", "option '--ranges' needs a value"},
    {"revstackd --exit-when-done=1", 2, "", "option '--exit-when-done' takes no value"},
    {"revstackd -W /nonexistent/folder", 1, "", "cannot enter the working folder /nonexistent/folder"},
    // revstack-tool
    {"revstack-tool", 2, "", "usage: revstack-tool COMMAND"},
    {"revstack-tool --help", 0, "Commands:", ""},
    // and each command's options, for the manual page made from it
    {"revstack-tool --help", 0, "\nmake-db:\n  usage: revstack-tool make-db", ""},
    {"revstack-tool --help", 0, "\n    --random N COUNT SEED FLIPS NAME\n", ""},
    {"revstack-tool --help", 0, "    release INDEX   a coordinator frees one unit", ""},
    {"revstack-tool --help", 0, "  usage: revstack-tool show-users [-W FOLDER] [--json|--csv] [FILE]", ""},
    {"revstack-tool -h", 0, "show-users", ""},
    {"revstack-tool --version", 0, "revstack-tool (Revstack) 1.0", ""},
    {"revstack-tool frobnicate", 2, "", "unknown command 'frobnicate'"},
    {"revstack-tool solve --help", 0, "usage: revstack-tool solve", ""},
    {"revstack-tool solve -h", 0, "0 solutions", ""},
    {"revstack-tool solve --help", 0, "--optimal", ""},
    {"revstack-tool solve --json WORK=1,a,3,2,1", 2, "", "--json needs --optimal"},
    {"revstack-tool solve --optimal --reference WORK=1,a,3,2,1", 2, "", "not --reference"},
    {"revstack-tool solve --optimal WORK=1,a,x", 1, "Fatal error", ""},
    {"revstack-tool bench --help", 0, "usage: revstack-tool bench", ""},
    {"revstack-tool bench slowest", 2, "", "usage: revstack-tool bench"},
    {"revstack-tool bench", 0, "fast       path ", ""},
    {"revstack-tool bench fast-sse2", 0, "fast-sse2  path ", ""},
    {"revstack-tool make-db --help", 0, "usage: revstack-tool make-db", ""},
    {"revstack-tool make-db", 2, "", "usage: revstack-tool make-db"},
    {"revstack-tool make-db --perms 3 152 P", 2, "", "FLIPS from 0 to 151"},
    {"revstack-tool make-db --random 5 1 1 152 R", 2, "", "FLIPS from 0 to 151 or auto"},
    {"revstack-tool make-db --help", 0, "A flip count of auto", ""},
    {"revstack-tool show-db --help", 0, "usage: revstack-tool show-db", ""},
    {"revstack-tool show-db missing.bin", 1, "", "cannot open missing.bin"},
    {"revstack-tool show-db --xml", 2, "", "unknown option '--xml'"},
    {"revstack-tool show-users --help", 0, "never shown", ""},
    {"revstack-tool show-users missing.dat", 1, "", "cannot open missing.dat"},
    {"revstack-tool status --help", 0, "usage: revstack-tool status", ""},
    {"revstack-tool status --bogus", 2, "", "revstack-tool status: unknown option '--bogus'"},
    {"revstack-tool status -W /nonexistent/folder", 1, "", "cannot enter /nonexistent/folder"},
    {"revstack-tool status -W/nonexistent/folder", 1, "", "cannot enter /nonexistent/folder"},
    {"revstack-tool status -W", 2, "", "option '-W' needs a value"},
    {"revstack-tool status stray", 2, "", "unexpected argument 'stray'"},
    {"revstack-tool ctl --help", 0, "release INDEX", ""},
    {"revstack-tool ctl", 2, "", "no command given"},
    {"revstack-tool ctl explode", 2, "", "unknown command 'explode'"},
    {"revstack-tool ctl release", 2, "", "release needs a unit number"},
    {"revstack-tool ctl release abc", 2, "", "release needs a unit number (0 to 999999999), not 'abc'"},
    {"revstack-tool ctl withdraw 12x", 2, "", "not '12x'"},
    {"revstack-tool ctl status stop", 2, "", "unexpected argument 'stop'"},
    {"revstack-tool solve --bogus", 2, "",
     "revstack-tool solve: unknown option '--bogus'\nusage: revstack-tool solve"},
    {"revstack-tool solve --json WORK=1,a,3,2,1", 2, "", "--json needs --optimal"},
    {"revstack-tool solve --optimal=1", 2, "", "option '--optimal' takes no value"},
    {"revstack-tool solve WORK=1,a,3,2,x", 1, "Fatal error 5: a value is not a number", ""},
    {"revstack-tool solve --optimal WORK=1,a,3,1,1", 1, "Fatal error 4: the values are not a permutation",
     ""},
    {"revstack-tool bench --bogus", 2, "", "revstack-tool bench: unknown option '--bogus'"},
    {"revstack-tool bench nosuch", 2, "", "unknown search 'nosuch'\nusage: revstack-tool bench"},
    {"revstack-tool make-db", 2, "", "no source given"},
    {"revstack-tool make-db --bogus", 2, "",
     "revstack-tool make-db: unknown or incomplete argument '--bogus'"},
    {"revstack-tool make-db --text=missing.txt", 1, "", "cannot open missing.txt"},
    {"revstack-tool make-db -omissing/out.bin --perms 2 3 P", 1, "", "cannot write missing/out.bin"},
    {"revstack-tool show-db --json --csv", 2, "", "--json and --csv cannot be used together"},
    {"revstack-tool show-db a.bin b.bin", 2, "", "unexpected argument 'b.bin'"},
    {"revstack-tool show-db -W /nonexistent/folder", 1, "",
     "revstack-tool show-db: cannot enter /nonexistent/folder"},
    {"revstack-tool show-users -W /nonexistent/folder", 1, "", "cannot enter /nonexistent/folder"},
    {"revstack-tool show-users --csv --json", 2, "", "cannot be used together"},
    {"revstack-tool ctl -W . status", 1, "", "no copy of revstack or revstackd runs in this folder"},
};

TEST(CommandLineTest, HelpVersionUsageErrorsAndFailures) {
  TempFolder folder;
  ASSERT_TRUE(folder.Enter("revstack-cli"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    std::string command = c.command;
    size_t blank = command.find(' ');
    std::string program = command.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : command.substr(blank);
    Outcome o = RunIn(folder.Path(), "'" + Program(program) + "'" + rest);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    if (c.status == 0) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_EQ(o.out.find("Usage"), std::string::npos);
    }
    // A usage error says what was wrong, the usage line and where the help
    // is, on standard error alone.
    if (c.status == 2) {
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.err.find(program == "revstackd" ? "Usage: revstackd " : "usage: revstack-tool "),
                std::string::npos)
          << o.err;
      EXPECT_NE(o.err.find("--help"), std::string::npos) << o.err;
    }
  }
}

// Every key of the settings table is in revstackd's help, so in its manual.
TEST(CommandLineTest, EveryKeyOfTheTableIsInTheHelp) {
  TempFolder folder;
  ASSERT_TRUE(folder.Enter("revstack-cli"));
  const Outcome o = RunIn(folder.Path(), "'" + Program("revstackd") + "' --help");
  ASSERT_EQ(o.status, 0);
  for (const SettingKey* k = SettingKeys(); k->name != nullptr; ++k) {
    EXPECT_NE(o.out.find(std::string("\n  ") + k->name + "\n      default "), std::string::npos) << k->name;
  }
}

// A long solve shows each round as it ends, also into a pipe: the first
// round's line comes while the solve still runs.
TEST(CommandLineTest, SolveOptimalShowsEachRoundAsItEnds) {
  // Its round at 78 flips ends within a fraction of a second; the round at
  // 79 takes some seconds.
  const std::string line =
      "WORK=1,Slow,0,1,4,72,7,62,67,18,31,39,19,10,37,14,26,53,38,76,20,44,50,80,17,46,63,32,75,13,61,"
      "6,49,55,64,23,41,54,27,29,45,52,42,59,43,74,9,77,68,69,60,15,16,79,36,78,34,73,25,71,30,24,2,"
      "70,3,58,35,65,57,48,66,51,56,21,5,28,33,40,22,47,11,12,8";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string tool = Program("revstack-tool");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(tool.c_str(), tool.c_str(), "solve", "--optimal", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  close(out[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (text.find("Round at ") == std::string::npos || text.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  // Held back until the end, the rounds would come with the optimum.
  EXPECT_EQ(text.find("Optimum of"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("Problem (Slow,0)\nRound at 78: ", 0), 0u) << text;
}

}  // namespace
