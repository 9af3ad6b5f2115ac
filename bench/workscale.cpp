// workscale: the coordinator's cost against the size of its work table. For
// each size (1,000, 100,000 and 1,000,000 units unless others are given) it
// writes a work table whose first half is done and whose second half is
// free, starts the real listener on loopback with a 1 ms cycle, and lets
// volunteers (threads with blocking sockets) run each kind of conversation
// in turn:
//
//   base          ID, PASS, END
//   getwork       ID, PASS, GETWORK, and the volunteer leaves (the unit is
//                 freed again)
//   confirm       ID, PASS, ten CONFIRMs of the unit the volunteer holds, END
//   conversation  as serverload's: ID, PASS, INFO, USER, MAIL, TEAM, the
//                 summary of the unit held, GETWORK, CONFIRM, GETRANGE, END
//
// It prints the listener thread's processor time per conversation of each
// kind, per GETWORK and per CONFIRM (the difference to base), and the
// process's peak resident memory with that table, the load and the
// statistics pass at start included.
//
// usage: workscale [conversations-per-kind=400] [volunteers=8] [sizes ...]
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/settings.h"
#include "lineclient.h"
#include "server/listener.h"
#include "server/workdb.h"
#include "worktable.h"

namespace {

enum Kind { kBase, kGetWork, kConfirm, kConversation, kKinds };
const char* const kKindNames[kKinds] = {"base", "getwork", "confirm", "conversation"};
constexpr int kConfirmsPerConversation = 10;

// The threads of this process, by their kernel IDs.
std::set<pid_t> Tasks() {
  std::set<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    out.insert(static_cast<pid_t>(atol(entry.path().filename().c_str())));
  return out;
}

// Nanoseconds a thread of this process has run on a processor.
double TaskCpuNs(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns;
}

// Peak resident memory of the process in MiB since the last reset.
double PeakResidentMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

void ResetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

struct Volunteer {
  int port = 0;
  BenchLineClient link;
  int id = 0;
  std::string held_work;  // the unit it holds, unsigned
  long failures = 0;

  bool Ask(const std::string& line, const char* expected_start) {
    std::string reply;
    return link.Send(line) && link.ReadLine(&reply, 30000) && reply.rfind(expected_start, 0) == 0;
  }
  bool Identify() {
    const std::string n = std::to_string(id);
    return Ask("ID=" + n + "\n", "OK") && Ask("PASS=pw" + n + "\n", "OK");
  }
  bool TakeWork() {
    std::string reply;
    if (!link.Send("GETWORK\n") || !link.ReadLine(&reply, 30000) || reply.rfind("WORK=", 0) != 0)
      return false;
    held_work = reply.substr(0, reply.find(' '));
    return true;
  }
  bool End() {
    std::string ignored;
    link.Send("END\n");
    link.ReadLine(&ignored, 30000);  // waits for the close
    return true;
  }
  // The first call: registration and a unit to hold.
  bool Register() {
    std::string reply;
    if (!link.Connect(port) || !link.Send("ID=0\n") || !link.ReadLine(&reply, 30000) ||
        reply.rfind("ID=", 0) != 0)
      return false;
    id = atoi(reply.c_str() + 3);
    return Identify() && TakeWork() && Ask(SignedLine("CONFIRM=" + held_work), "OK") &&
           Ask(SignedLine("GETRANGE=0"), "OK") && End();
  }
  bool Conversation(Kind kind) {
    if (!link.Connect(port) || !Identify()) return false;
    switch (kind) {
      case kBase:
        return End();
      case kGetWork: {
        // Leaving without a confirmation frees the unit again.
        const std::string kept = held_work;
        const bool ok = TakeWork();
        held_work = kept;
        return ok;
      }
      case kConfirm:
        for (int i = 0; i < kConfirmsPerConversation; ++i) {
          if (!Ask(SignedLine("CONFIRM=" + held_work), "OK")) return false;
        }
        return End();
      case kConversation: {
        const std::string n = std::to_string(id);
        if (!Ask("INFO=0\n", "OK") || !Ask("USER=volunteer" + n + "\n", "OK") ||
            !Ask("MAIL=v" + n + "@example.org\n", "OK") || !Ask("TEAM=scale\n", "OK"))
          return false;
        const char* p = held_work.c_str() + 5;
        const std::string summary =
            "RESULT=" + std::string(p, strcspn(p, ",")) + ": 1 solutions found in 9 nodes (1234 ms)\n";
        return Ask(summary, "OK") && TakeWork() && Ask(SignedLine("CONFIRM=" + held_work), "OK") &&
               Ask(SignedLine("GETRANGE=0"), "OK") && End();
      }
      default:
        return false;
    }
  }
};

// Runs `per_volunteer` conversations of the kind on every volunteer at once.
long RunKind(std::vector<Volunteer>& volunteers, Kind kind, int per_volunteer) {
  std::vector<std::thread> threads;
  for (Volunteer& v : volunteers) {
    threads.emplace_back([&v, kind, per_volunteer] {
      for (int i = 0; i < per_volunteer; ++i) {
        if (!v.Conversation(kind)) ++v.failures;
        v.link.Close();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  long failures = 0;
  for (const Volunteer& v : volunteers) failures += v.failures;
  return failures;
}

struct SizeResult {
  int32_t units = 0;
  double us_per_conversation[kKinds] = {};
  double peak_mib = 0;
  long failures = 0;
};

bool MeasureSize(int32_t units, int conversations, int volunteer_count, SizeResult* result) {
  result->units = units;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    std::filesystem::remove_all(entry.path());
  // The first half done by earlier volunteers, as in a project under way.
  if (!WriteBenchTable(kWorkFile, units, "S", units / 2)) return false;
  ResetPeakResident();
  const std::set<pid_t> before = Tasks();
  const int port = StartServerOnPort(0, 1);
  if (port <= 0) return false;
  // The listener and the clock: the two threads the start added.
  std::vector<pid_t> started;
  for (pid_t t : Tasks()) {
    if (before.count(t) == 0) started.push_back(t);
  }
  // The statistics pass that follows the start runs in the first idle cycle.
  while (StatisticsDue.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<Volunteer> volunteers(static_cast<size_t>(volunteer_count));
  for (Volunteer& v : volunteers) {
    v.port = port;
    if (!v.Register()) ++v.failures;
    v.link.Close();
  }
  const int per_volunteer = std::max(1, conversations / volunteer_count);
  for (int k = 0; k < kKinds; ++k) {
    std::vector<double> cpu_before;
    for (pid_t t : started) cpu_before.push_back(TaskCpuNs(t));
    RunKind(volunteers, static_cast<Kind>(k), per_volunteer);
    // The busier of the two is the listener; the clock only wakes each cycle.
    double listener_ns = 0;
    for (size_t i = 0; i < started.size(); ++i)
      listener_ns = std::max(listener_ns, TaskCpuNs(started[i]) - cpu_before[i]);
    result->us_per_conversation[k] = listener_ns / 1000.0 / (per_volunteer * volunteer_count);
  }
  StopServer();
  for (const Volunteer& v : volunteers) result->failures += v.failures;
  result->peak_mib = PeakResidentMiB();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int conversations = argc > 1 ? atoi(argv[1]) : 400;
  const int volunteer_count = argc > 2 ? atoi(argv[2]) : 8;
  std::vector<int32_t> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(static_cast<int32_t>(atol(argv[i])));
  if (sizes.empty()) sizes = {1000, 100000, 1000000};
  bool valid = conversations > 0 && volunteer_count > 0 && volunteer_count <= 64;
  for (int32_t s : sizes) valid = valid && s >= 2 * (conversations + 2 * volunteer_count);
  if (!valid) {
    fputs(
        "usage: workscale [conversations-per-kind=400] [volunteers=8] [sizes ...]\n"
        "(each size at least twice the conversations and four times the volunteers)\n",
        stderr);
    return 2;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "workscale-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) return 1;
  // Every simulated volunteer calls, and registers, from this machine's one
  // address.
  SetSettingInt("MaxSlotsPerAddress", 0);
  SetSettingInt("MaxRegistrationsPerHour", 0);

  std::vector<SizeResult> results;
  long failures = 0;
  for (int32_t units : sizes) {
    SizeResult r;
    if (!MeasureSize(units, conversations, volunteer_count, &r)) {
      fprintf(stderr, "workscale: the coordinator did not start with %d units\n", units);
      return 1;
    }
    failures += r.failures;
    results.push_back(r);
  }
  printf("listener processor time in microseconds, %d conversations of each kind, %d volunteers\n",
         conversations / volunteer_count * volunteer_count, volunteer_count);
  printf("%10s %9s %9s %9s %13s %10s %10s %9s\n", "units", "base", "getwork", "confirm", "conversation",
         "/GETWORK", "/CONFIRM", "peak MiB");
  for (const SizeResult& r : results) {
    const double* c = r.us_per_conversation;
    printf("%10d %9.1f %9.1f %9.1f %13.1f %10.1f %10.1f %9.1f\n", r.units, c[kBase], c[kGetWork], c[kConfirm],
           c[kConversation], c[kGetWork] - c[kBase], (c[kConfirm] - c[kBase]) / kConfirmsPerConversation,
           r.peak_mib);
  }
  const SizeResult& small = results.front();
  const SizeResult& large = results.back();
  for (int k = 0; k < kKinds; ++k) {
    printf(
        "%s: %d units against %d: %.2f\n", kKindNames[k], large.units, small.units,
        small.us_per_conversation[k] > 0 ? large.us_per_conversation[k] / small.us_per_conversation[k] : 0.0);
  }
  printf("failed conversations %ld\n", failures);
  chdir("/");
  std::filesystem::remove_all(folder);
  return failures == 0 ? 0 : 1;
}
