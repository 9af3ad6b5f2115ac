// Helpers for tests that run a whole project with real processes on loopback:
// a coordinator (revstackd with Server on) and volunteers, each in a working
// folder of its own under one temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/tempfolder.h"

namespace e2e {

// The folders of one test under a fresh temporary root (removed at the end):
// config for the start-at-login entries and coordinator for a coordinator.
// Every process listed in pids_ is killed at the end.
class ProjectFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the work database of the units in coordinator_ and starts a
  // coordinator there on a free port, listed in pids_; the port, or -1.
  int StartProjectCoordinator(const std::vector<std::string>& units, pid_t* pid);

  std::string root_, config_, coordinator_;
  std::vector<pid_t> pids_;
};

// A ProjectFixture whose coordinator port_ is a loopback port that refuses
// every call, for volunteers that must not reach any coordinator.
class OfflineProjectFixture : public ProjectFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  int refusing_ = -1;
  int port_ = 0;
};

// The build folder's programs.
std::string Revstackd();
std::string RevstackTool();
std::string RevstackDesktop();

// The lines of a file without their CR LF or LF ends.
std::vector<std::string> ReadLines(const std::string& path);

// Starts revstackd with the arguments; standard output and error go to log.
// XDG_CONFIG_HOME of the child is config, so start-at-login entries stay in
// the test's folder.
pid_t Start(const std::vector<std::string>& args, const std::string& log, const std::string& config);
// Starts any program that way.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& log,
                   const std::string& config);
// The same with standard output and error on the descriptor out (a pipe, say).
pid_t StartWithOutput(const std::vector<std::string>& args, int out, const std::string& config);
// Waits for the process to end: its exit code, 128 + signal, or -1 after the
// time limit.
int WaitExit(pid_t pid, int timeout_ms);
// Sends the signal, then waits as WaitExit.
int Stop(pid_t pid, int sig, int timeout_ms);
// Waits until the file holds the text; false after the time limit.
bool WaitForText(const std::string& path, const std::string& text, int timeout_ms);

// Runs revstack-tool in a folder; its standard output. exit_code may be null.
std::string RunTool(const std::string& folder, const std::vector<std::string>& args,
                    int* exit_code = nullptr);

// Runs a shell command line; its standard output. exit_code may be null.
std::string CommandOutput(const std::string& command, int* exit_code = nullptr);

// A coordinator's work database made by make-db from "name flips values..."
// lines.
void MakeDatabase(const std::string& folder, const std::vector<std::string>& units);
// Random stacks of 1..size with a flip count above the size, as "name flips
// values..." lines.
std::vector<std::string> RandomUnits(int count, int size, int extra_flips, uint32_t seed,
                                     const std::string& name);

// The coordinator's folder with its settings: Server on, ServerPort as given
// (0: any free port), StatusPort as given (-1: no status page), no calls of
// its own.
void PrepareCoordinator(const std::string& folder, int port, int status_port = -1);
// Starts the coordinator and waits until it listens; the port it listens on,
// or -1.
int StartCoordinator(const std::string& folder, const std::string& config, pid_t* pid);
// A volunteer's folder with its settings.
void PrepareVolunteer(const std::string& folder, const std::string& name, int port, int ranges,
                      const std::string& extra = std::string());

struct WorkState {
  int32_t owner;  // 0 free, user held, user | bit 31 done, -1 withdrawn
  int flips;
  std::string name;
};
// REVSTACK.BIN as the coordinator wrote it.
std::vector<WorkState> ReadWork(const std::string& folder);
// The Credit of each user in USERS.DAT, by user number.
std::map<int32_t, uint32_t> ReadCredits(const std::string& folder);

// A line of WORKDONE.TXT: who sent it and what.
struct DoneLine {
  int32_t user;
  std::string text;
};
std::vector<DoneLine> ReadWorkDone(const std::string& folder);

// The credit each user earns by the coordinator's rule from WORKDONE.TXT: for each
// unit, the first summary by the user that holds it done credits
// (ms + 999) / 1000 seconds.
std::map<int32_t, uint32_t> ExpectedCredits(const std::string& folder);

// A volunteer's result and summary lines, as its results log recorded them.
std::vector<std::string> ResultLines(const std::string& volunteer);

// An integer setting of a folder's REVSTACK.INI, or def.
int32_t SettingOf(const std::string& folder, const std::string& key, int32_t def);

}  // namespace e2e
