// Helpers for whole-project tests with real processes on loopback.
#include "e2e/support/project.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "support/loopback.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

// The environment variable of this name wins over the macro of the same name, which the build must
// define as a string. An empty variable counts as unset.
std::string BinaryDir() {
  const char* dir = getenv("REVSTACK_BINARY_DIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return REVSTACK_BINARY_DIR;
}

// The threads of every copy at the normal level of most programs: at the idle
// level a busy machine (a test run of many programs at once) could starve a
// copy's worker, ticker and connection threads for seconds, and every wait of
// a test would measure the machine's load instead of the program.
const char kNormalPriority[] = "Priority=9\r\n";

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

bool StartsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix compares unequal, so it gives false without reading past its
  // end.
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// "N: S solutions found in X nodes (T ms)": the summary of unit N.
bool ParseSummary(const std::string& line, int32_t* work, uint32_t* ms) {
  unsigned long long nodes = 0;
  long number = 0;
  int solutions = 0;
  unsigned long time = 0;
  char tail[4] = {};
  // The count sscanf returns can't show whether literal text after the last conversion matched, so
  // the end of the line is read as a fifth field and compared below. "704: 1 solutions found in
  // 123 nodes (45 ms)" gives 704, 45 and the tail "s)". On false, neither output is written.
  if (sscanf(line.c_str(), "%ld: %d solutions found in %llu nodes (%lu m%2s", &number, &solutions, &nodes,
             &time, tail) != 5)
    return false;
  if (strcmp(tail, "s)") != 0) return false;
  *work = static_cast<int32_t>(number);
  *ms = static_cast<uint32_t>(time);
  return true;
}

}  // namespace

void ProjectFixture::SetUp() {
  root_ = MakeTempFolder("revstack-e2e");
  ASSERT_FALSE(root_.empty());
  config_ = root_ + "/config";
  coordinator_ = root_ + "/coordinator";
  fs::create_directories(coordinator_);
  fs::create_directories(config_);
}

void ProjectFixture::TearDown() {
  // The processes end before the tree goes, because their working folders lie inside it.
  for (pid_t pid : pids_) Stop(pid, SIGKILL, 5000);
  RemoveTree(root_);
}

void OfflineProjectFixture::SetUp() {
  ProjectFixture::SetUp();
  // A failed ASSERT in the base class returns only from the base SetUp, so this one has to check
  // before it goes on.
  if (HasFatalFailure()) return;
  // The socket is held until TearDown, so the port number stays taken for the whole test.
  refusing_ = BindLoopback(&port_);
  ASSERT_GE(refusing_, 0);
}

void OfflineProjectFixture::TearDown() {
  if (refusing_ >= 0) close(refusing_);
  ProjectFixture::TearDown();
}

// Port 0 goes into the settings, and the port actually bound is read back from the log. The
// process is recorded even when the start gives -1, so TearDown still ends it.
int ProjectFixture::StartProjectCoordinator(const std::vector<std::string>& units, pid_t* pid) {
  MakeDatabase(coordinator_, units);
  PrepareCoordinator(coordinator_, 0);
  int port = StartCoordinator(coordinator_, config_, pid);
  pids_.push_back(*pid);
  return port;
}

std::string Revstackd() { return BinaryDir() + "/revstackd"; }
std::string RevstackTool() { return BinaryDir() + "/revstack-tool"; }
std::string RevstackDesktop() { return BinaryDir() + "/revstack"; }

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF and with LF line ends give the same lines. A last line without a line end is
    // still returned.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

namespace {

pid_t StartProgramWithOutput(const std::string& program, const std::vector<std::string>& args, int out,
                             const std::string& config) {
  pid_t pid = fork();
  // The parent leaves here with the child's pid, or with -1 if fork failed. Everything below runs
  // only in the child, which never returns to the caller.
  if (pid != 0) return pid;
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // The duplicates made by dup2 stay open, so the original is surplus unless it is itself one of
    // the two standard streams.
    if (out != STDOUT_FILENO && out != STDERR_FILENO) close(out);
  }
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::vector<char*> argv;
  // execv takes pointers to writable characters, so the name and arguments are copied. The copies
  // must live until the new program replaces this one.
  std::string name = program;
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited from
  // the test process; 127 is the shell's code for a command not found.
  _exit(127);
}

}  // namespace

pid_t StartWithOutput(const std::vector<std::string>& args, int out, const std::string& config) {
  return StartProgramWithOutput(Revstackd(), args, out, config);
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& log,
                   const std::string& config) {
  // Appending keeps the output of earlier runs when a program is restarted on the same log. If the
  // open fails, the child simply inherits the test's own output.
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_t pid = StartProgramWithOutput(program, args, fd, config);
  if (fd >= 0) close(fd);
  return pid;
}

pid_t Start(const std::vector<std::string>& args, const std::string& log, const std::string& config) {
  return StartProgram(Revstackd(), args, log, config);
}

int WaitExit(pid_t pid, int timeout_ms) {
  // Polls every 5 ms. A normal exit gives its own code and a signal gives 128 plus its number, so
  // SIGKILL gives 137. -1 stands for a timeout or for a pid that can't be waited for, such as one
  // already reaped.
  for (int waited = 0;; waited += 5) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (done < 0 || waited >= timeout_ms) return -1;
    SleepMs(5);
  }
}

int Stop(pid_t pid, int sig, int timeout_ms) {
  kill(pid, sig);
  int code = WaitExit(pid, timeout_ms);
  // A process that outlasts the timeout is killed and reaped, but the caller still gets -1 and so
  // can tell a forced end from an orderly one.
  if (code == -1) {
    kill(pid, SIGKILL);
    WaitExit(pid, 5000);
  }
  return code;
}

bool WaitForText(const std::string& path, const std::string& text, int timeout_ms) {
  // The whole file is searched each time, so text left by an earlier run in the same file matches
  // at once.
  for (int waited = 0; waited <= timeout_ms; waited += 5) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    SleepMs(5);
  }
  return false;
}

std::string RunTool(const std::string& folder, const std::vector<std::string>& args, int* exit_code) {
  // The tool runs inside the folder, so relative names such as units.txt resolve there. Everything
  // is wrapped in single quotes, so neither the folder nor an argument may contain one.
  std::string command = "cd '" + folder + "' && '" + RevstackTool() + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " 2>&1";
  return CommandOutput(command, exit_code);
}

std::string CommandOutput(const std::string& command, int* exit_code) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  // A shell that didn't exit normally gives -1. If popen itself failed, the function has already
  // returned and the caller's variable is unchanged.
  if (exit_code != nullptr) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

void MakeDatabase(const std::string& folder, const std::vector<std::string>& units) {
  std::string text;
  for (const std::string& unit : units) text += unit + "\n";
  WriteFile(folder + "/units.txt", text);
  RunTool(folder, {"make-db", "--text", "units.txt"});
}

std::vector<std::string> RandomUnits(int count, int size, int extra_flips, uint32_t seed,
                                     const std::string& name) {
  std::mt19937 random(seed);
  std::vector<std::string> units;
  for (int i = 0; i < count; ++i) {
    std::vector<int> values(static_cast<size_t>(size));
    for (int v = 0; v < size; ++v) values[static_cast<size_t>(v)] = v + 1;
    std::shuffle(values.begin(), values.end(), random);
    // Each unit is a name, the size plus extra_flips, and a shuffled permutation of 1 to size.
    // With size 8, extra_flips 2 and name "U", the first unit starts "U-1 10" and eight values
    // follow.
    std::string unit = name + "-" + std::to_string(i + 1) + " " + std::to_string(size + extra_flips);
    for (int v : values) unit += " " + std::to_string(v);
    units.push_back(unit);
  }
  return units;
}

void PrepareCoordinator(const std::string& folder, int port, int status_port) {
  WriteFile(folder + "/REVSTACK.INI",
            "Server=1\r\nServerPort=" + std::to_string(port) +
                "\r\nStatusPort=" + std::to_string(status_port) +
                "\r\nServerHost=127.0.0.1\r\nUserName=Coordinator\r\nAutoInstall=1\r\n"
                "TrayIcon=0\r\nRanges=0\r\n" +
                kNormalPriority);
}

int StartCoordinator(const std::string& folder, const std::string& config, pid_t* pid) {
  std::string log = folder + "/stdout.log";
  // The log is appended to, so the search starts at its former end; otherwise the port of an
  // earlier run could be taken for this one's.
  size_t before = ReadFile(log).size();
  *pid = Start({"-W", folder}, log, config);
  const std::string marker = "Server: local IP address is ";
  for (int waited = 0; waited < 20000; waited += 5) {
    std::string text = ReadFile(log);
    size_t at = text.find(marker, before);
    size_t end = at == std::string::npos ? at : text.find("...", at);
    // Until the closing dots are there, the line may be only partly written, so polling goes on.
    // The port is the number after the last " port " before the dots.
    if (end != std::string::npos) {
      size_t port = text.rfind(" port ", end);
      if (port != std::string::npos && port > at) return atoi(text.c_str() + port + 6);
    }
    if (text.find("Server: bind failed", before) != std::string::npos) return -1;
    SleepMs(5);
  }
  return -1;
}

void PrepareVolunteer(const std::string& folder, const std::string& name, int port, int ranges,
                      const std::string& extra) {
  fs::create_directories(folder);
  // No UserID is written here. The extra text goes last and must consist of whole lines with their
  // own line ends.
  WriteFile(folder + "/REVSTACK.INI",
            "UserName=" + name +
                "\r\nTeamName=Loopback\r\nServerHost=127.0.0.1\r\nServerPort=" + std::to_string(port) +
                "\r\nRanges=" + std::to_string(ranges) + "\r\nTrayIcon=0\r\n" + kNormalPriority + extra);
}

std::vector<WorkState> ReadWork(const std::string& folder) {
  std::string data = ReadFile(folder + "/REVSTACK.BIN");
  std::vector<WorkState> work;
  // Records are 128 bytes long, and an incomplete one at the end is ignored.
  for (size_t at = 0; at + 128 <= data.size(); at += 128) {
    WorkState state;
    uint32_t owner = 0;
    // The owner is stored low byte first in bytes 4 to 7. Bytes 05 00 00 80 give 0x80000005, which
    // is negative as int32_t: user 5 with the top bit set, the mark of a finished unit.
    for (int b = 3; b >= 0; --b)
      owner = owner << 8 | static_cast<unsigned char>(data[at + 4 + static_cast<size_t>(b)]);
    state.owner = static_cast<int32_t>(owner);
    state.flips = static_cast<unsigned char>(data[at + 108]);
    // The name fills the last 19 bytes of the record and may lack a terminating zero, hence the
    // bounded length.
    state.name = std::string(data.c_str() + at + 109, strnlen(data.c_str() + at + 109, 19));
    work.push_back(state);
  }
  return work;
}

std::map<int32_t, uint32_t> ReadCredits(const std::string& folder) {
  std::string data = ReadFile(folder + "/USERS.DAT");
  std::map<int32_t, uint32_t> credits;
  int32_t id = 0;
  // A user's ID is the position of the 416-byte record in the file. The credit lies in bytes 16 to
  // 19, low byte first.
  for (size_t at = 0; at + 416 <= data.size(); at += 416, ++id) {
    if (id == 0) continue;  // the placeholder record
    uint32_t credit = 0;
    for (int b = 3; b >= 0; --b)
      credit = credit << 8 | static_cast<unsigned char>(data[at + 16 + static_cast<size_t>(b)]);
    credits[id] = credit;
  }
  return credits;
}

std::vector<DoneLine> ReadWorkDone(const std::string& folder) {
  // "Www Mmm DD hh:mm:ss yyyy, <user>: <line>"
  std::vector<DoneLine> done;
  for (const std::string& line : ReadLines(folder + "/WORKDONE.TXT")) {
    // The time stamp takes 24 characters and ", " the next two, so the user number starts at 26.
    // Searching from there skips the colons of the time, and later colons stay in the text: "12:
    // 704: 1 solutions" gives user 12 and a text starting "704: ".
    if (line.size() < 27 || line.compare(24, 2, ", ") != 0) continue;
    size_t colon = line.find(": ", 26);
    if (colon == std::string::npos) continue;
    DoneLine entry;
    entry.user = static_cast<int32_t>(atol(line.substr(26, colon - 26).c_str()));
    entry.text = line.substr(colon + 2);
    done.push_back(entry);
  }
  return done;
}

std::map<int32_t, uint32_t> ExpectedCredits(const std::string& folder) {
  std::vector<WorkState> work = ReadWork(folder);
  std::map<int32_t, uint32_t> credits;
  std::set<int32_t> credited;
  for (const DoneLine& line : ReadWorkDone(folder)) {
    int32_t unit;
    uint32_t ms;
    if (!ParseSummary(line.text, &unit, &ms) || unit < 0 || static_cast<size_t>(unit) >= work.size())
      continue;
    int32_t owner = work[static_cast<size_t>(unit)].owner;
    // The unit must carry the finished mark and belong to the user who sent the line. An owner of
    // -1 has the top bit set too, but is not taken for a user.
    bool done_by_sender = owner < 0 && owner != -1 && (owner & 0x7fffffff) == line.user;
    // Only the first matching summary of a unit counts, so a repeated delivery adds nothing.
    if (!done_by_sender || credited.count(unit) != 0) continue;
    credited.insert(unit);
    // Rounds up to whole seconds for each unit before adding: 1 ms and 1000 ms both give 1, 1001
    // ms gives 2.
    credits[line.user] += (ms + 999u) / 1000u;
  }
  return credits;
}

std::vector<std::string> ResultLines(const std::string& volunteer) {
  std::vector<std::string> lines;
  for (const std::string& line : ReadLines(volunteer + "/SOLUTION.TXT")) {
    int32_t unit;
    uint32_t ms;
    // Keeps solution lines and summaries in file order and drops the rest, such as "Problem"
    // headings. The parsed numbers are not used.
    if (StartsWith(line, ">(") || ParseSummary(line, &unit, &ms)) lines.push_back(line);
  }
  return lines;
}

int32_t SettingOf(const std::string& folder, const std::string& key, int32_t def) {
  for (const std::string& line : ReadLines(folder + "/REVSTACK.INI")) {
    // Requiring "=" right after the key keeps "User" from matching "UserID=5". The first match
    // wins, and a value that isn't a number gives 0 rather than def.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
      return static_cast<int32_t>(atol(line.c_str() + key.size() + 1));
  }
  return def;
}

}  // namespace e2e
