// serverload: the coordinator under load. Simulated volunteers on loopback
// run full conversations (registration once, then identification, password,
// profile, the previous unit's summary, one unit of work, its confirmation,
// the range request and the end) against the real listener, for a while.
// Prints conversations per second and the latency of one line.
//
// With page-requests above 0 the status page serves on loopback too, and the
// run alternates between quarters without and with that many page requests
// per second (/, /status.json and /metrics in turn, a new connection each);
// the two conditions are printed side by side.
//
// usage: serverload [seconds=30] [volunteers=128] [cycle-ms=100] [page-requests=0] [units=200000]
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/settings.h"
#include "lineclient.h"
#include "server/listener.h"
#include "server/workdb.h"
#include "stats.h"
#include "status/statuspage.h"
#include "worktable.h"

namespace {

using Clock = std::chrono::steady_clock;

// 0: no page requests now, 1: page requests now, 2: warming up or winding
// down, not counted. Each conversation and line counts for the condition it
// ended in.
std::atomic<int> g_condition{2};

struct Volunteer {
  int port = 0;
  BenchLineClient link;
  std::vector<double> latencies[3];  // ms per line, once connected, by condition
  std::vector<double> firsts[3];     // ms of each conversation's first line: the wait for a slot
  int id = 0;
  std::string held_work;  // the unit of the last conversation, unsigned
  long conversations[3] = {};
  long failures = 0;

  bool Connect() { return link.Connect(port); }
  void Close() { link.Close(); }
  bool ReadLine(std::string* line, int timeout_ms) { return link.ReadLine(line, timeout_ms); }
  // Sends one line and waits for its reply, noting the latency.
  bool Ask(const std::string& line, std::string* reply) {
    auto start = Clock::now();
    if (!link.Send(line)) return false;
    if (!ReadLine(reply, 30000)) return false;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    (first ? firsts : latencies)[g_condition.load()].push_back(ms);
    first = false;
    return true;
  }
  static std::string Sign(const std::string& text) { return SignedLine(text); }
  bool first = true;
  bool Conversation() {
    std::string r;
    first = true;
    if (!Connect()) return false;
    if (id == 0) {
      if (!Ask("ID=0\n", &r) || r.rfind("ID=", 0) != 0) return false;
      id = atoi(r.c_str() + 3);
    }
    const std::string n = std::to_string(id);
    const std::string lines[] = {"ID=" + n + "\n",
                                 "PASS=pw" + n + "\n",
                                 "INFO=0\n",
                                 "USER=volunteer" + n + "\n",
                                 "MAIL=v" + n + "@example.org\n",
                                 "TEAM=load\n"};
    for (const std::string& l : lines) {
      if (!Ask(l, &r) || r != "OK") return false;
    }
    if (!held_work.empty()) {
      const char* p = held_work.c_str() + 5;
      const std::string summary =
          "RESULT=" + std::string(p, strcspn(p, ",")) + ": 1 solutions found in 9 nodes (1234 ms)\n";
      if (!Ask(summary, &r) || r != "OK") return false;
      held_work.clear();
    }
    if (!Ask("GETWORK\n", &r) || r.rfind("WORK=", 0) != 0) return false;
    held_work = r.substr(0, r.find(' '));
    if (!Ask(Sign("CONFIRM=" + held_work), &r) || r != "OK") return false;
    if (!Ask(Sign("GETRANGE=0"), &r) || r != "OK") return false;
    link.Send("END\n");
    ReadLine(&r, 30000);  // waits for the close
    return true;
  }
};

struct Condition {
  double seconds = 0;
  long conversations = 0;
  std::vector<double> lines, firsts;
};

// Page requests at the given rate while the condition is 1; the latency of
// each, and the ones that failed.
struct PageLoad {
  int port = 0;
  int rate = 0;
  std::vector<double> latencies;
  long requests = 0, failures = 0;
  void Run(const std::atomic<bool>& stop) {
    const char* const paths[] = {"/", "/status.json", "/metrics"};
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto next = Clock::now();
    while (!stop.load()) {
      if (g_condition.load() != 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        next = Clock::now();
        continue;
      }
      std::this_thread::sleep_until(next);
      next += step;
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(5);
      client.set_read_timeout(5);
      const auto start = Clock::now();
      auto reply = client.Get(paths[requests % 3]);
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ++requests;
      if (!reply || reply->status != 200 || reply->body.empty()) ++failures;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 30;
  const int count = argc > 2 ? atoi(argv[2]) : 128;
  const int cycle = argc > 3 ? atoi(argv[3]) : 100;
  const int pages = argc > 4 ? atoi(argv[4]) : 0;
  const long unit_count = argc > 5 ? atol(argv[5]) : 200000;
  if (seconds <= 0 || count <= 0 || cycle <= 0 || pages < 0 || pages > 10000 || unit_count < 1000 ||
      unit_count > 10000000) {
    fputs("usage: serverload [seconds=30] [volunteers=128] [cycle-ms=100] [page-requests=0] [units=200000]\n",
          stderr);
    return 2;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "serverload-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) return 1;

  // Enough units that nobody runs dry.
  if (!WriteBenchTable(kWorkFile, unit_count, "L", 0)) return 1;

  // Every simulated volunteer calls, and registers, from this machine's one
  // address.
  SetSettingInt("MaxSlotsPerAddress", 0);
  SetSettingInt("MaxRegistrationsPerHour", 0);
  const int port = StartServerOnPort(0, cycle);
  if (port <= 0) {
    fputs("serverload: the coordinator did not start\n", stderr);
    return 1;
  }
  PageLoad page;
  if (pages > 0) {
    page.rate = pages;
    page.port = StartStatusPageOn("127.0.0.1", 0);
    if (page.port <= 0) {
      fputs("serverload: the status page did not start\n", stderr);
      StopServer();
      return 1;
    }
  }
  std::vector<Volunteer> volunteers(static_cast<size_t>(count));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto started = Clock::now();
  for (Volunteer& v : volunteers) {
    v.port = port;
    threads.emplace_back([&v, &stop] {
      while (!stop.load()) {
        const bool ok = v.Conversation();
        if (ok)
          ++v.conversations[g_condition.load()];
        else
          ++v.failures;
        v.Close();
      }
    });
  }
  if (pages > 0) threads.emplace_back([&page, &stop] { page.Run(stop); });
  // A warm-up while every volunteer waits for its first slot, then quarters
  // without and with page requests in turn, so a drift of the machine's
  // speed falls on both alike; what ends after the last quarter counts for
  // neither.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5000, seconds * 125)));
  Condition conditions[2];
  const int quarters = pages > 0 ? 4 : 1;
  for (int q = 0; q < quarters; ++q) {
    const int c = pages > 0 ? q % 2 : 0;
    g_condition = c;
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 / quarters));
    conditions[c].seconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  g_condition = 2;
  stop = true;
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  if (pages > 0) StopStatusPage();
  StopServer();

  long failures = page.failures;
  for (Volunteer& v : volunteers) {
    failures += v.failures;
    for (int c = 0; c < 2; ++c) {
      conditions[c].conversations += v.conversations[c];
      conditions[c].lines.insert(conditions[c].lines.end(), v.latencies[c].begin(), v.latencies[c].end());
      conditions[c].firsts.insert(conditions[c].firsts.end(), v.firsts[c].begin(), v.firsts[c].end());
    }
  }
  printf("volunteers %d, cycle %d ms, %.1f s\n", count, cycle, elapsed);
  for (int c = 0; c < (pages > 0 ? 2 : 1); ++c) {
    Condition& k = conditions[c];
    if (pages > 0) {
      if (c == 0)
        printf("-- without page requests (%.1f s)\n", k.seconds);
      else
        printf("-- with %d page requests per second (%.1f s)\n", pages, k.seconds);
    }
    double mean = 0;
    for (double x : k.lines) mean += x;
    mean = k.lines.empty() ? 0 : mean / static_cast<double>(k.lines.size());
    const double rate = k.seconds > 0 ? static_cast<double>(k.conversations) / k.seconds : 0.0;
    printf("conversations %ld (%.2f per second)\n", k.conversations, rate);
    printf("seconds per conversation per volunteer %.2f\n", rate > 0 ? count / rate : 0.0);
    printf("lines %zu, latency of one line: mean %.1f ms, median %.1f ms, p99 %.1f ms, max %.1f ms\n",
           k.lines.size(), mean, Percentile(k.lines, 0.5), Percentile(k.lines, 0.99),
           Percentile(k.lines, 1.0));
    printf(
        "first line of a conversation (the wait for a slot included): median %.1f ms, p99 %.1f ms, max "
        "%.1f ms\n",
        Percentile(k.firsts, 0.5), Percentile(k.firsts, 0.99), Percentile(k.firsts, 1.0));
  }
  if (pages > 0) {
    printf(
        "page requests %ld (%.1f per second while on), failed %ld; latency median %.1f ms, p99 %.1f ms, "
        "max %.1f ms\n",
        page.requests, conditions[1].seconds > 0 ? page.requests / conditions[1].seconds : 0.0, page.failures,
        Percentile(page.latencies, 0.5), Percentile(page.latencies, 0.99), Percentile(page.latencies, 1.0));
  }
  printf("failed conversations and requests %ld\n", failures);
  std::filesystem::remove_all(folder);
  return failures == 0 ? 0 : 1;
}
