// serverload: the coordinator under load. Simulated volunteers on loopback
// run full conversations (registration once, then identification, password,
// profile, the previous unit's summary, one unit of work, its confirmation,
// the range request and the end) against the real listener, for a while.
// Prints conversations per second and the latency of one line.
//
// usage: serverload [seconds=30] [volunteers=128] [cycle-ms=100]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

#include "protocol/signature.h"
#include "server/listener.h"
#include "server/workdb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Volunteer {
  int port = 0;
  int sock = -1;
  std::string pending;
  std::vector<double> latencies;  // ms per line, once connected
  std::vector<double> firsts;     // ms of each conversation's first line: the wait for a slot
  int id = 0;
  std::string heldWork;  // the unit of the last conversation, unsigned
  long conversations = 0;
  long failures = 0;

  bool Connect() {
    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void Close() {
    if (sock >= 0) close(sock);
    sock = -1;
    pending.clear();
  }
  bool ReadLine(std::string* line, int timeoutMs) {
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        *line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
      }
      pollfd p{sock, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      char buf[4096];
      ssize_t n = recv(sock, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
  }
  // Sends one line and waits for its reply, noting the latency.
  bool Ask(const std::string& line, std::string* reply) {
    auto start = Clock::now();
    if (send(sock, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
    if (!ReadLine(reply, 30000)) return false;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    (first ? firsts : latencies).push_back(ms);
    first = false;
    return true;
  }
  static std::string Sign(const std::string& text) {
    std::vector<char> buf(text.size() + kSignatureLength + 1);
    memcpy(buf.data(), text.c_str(), text.size() + 1);
    SignLine(buf.data(), buf.size());
    return buf.data();
  }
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
    if (!heldWork.empty()) {
      const char* p = heldWork.c_str() + 5;
      const std::string summary =
          "RESULT=" + std::string(p, strcspn(p, ",")) + ": 1 solutions found in 9 nodes (1234 ms)\n";
      if (!Ask(summary, &r) || r != "OK") return false;
      heldWork.clear();
    }
    if (!Ask("GETWORK\n", &r) || r.rfind("WORK=", 0) != 0) return false;
    heldWork = r.substr(0, r.find(' '));
    if (!Ask(Sign("CONFIRM=" + heldWork), &r) || r != "OK") return false;
    if (!Ask(Sign("GETRANGE=0"), &r) || r != "OK") return false;
    send(sock, "END\n", 4, MSG_NOSIGNAL);
    ReadLine(&r, 30000);  // waits for the close
    return true;
  }
};

double Percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 30;
  const int count = argc > 2 ? atoi(argv[2]) : 128;
  const int cycle = argc > 3 ? atoi(argv[3]) : 100;
  if (seconds <= 0 || count <= 0 || cycle <= 0) {
    fputs("usage: serverload [seconds=30] [volunteers=128] [cycle-ms=100]\n", stderr);
    return 2;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "serverload-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) return 1;

  // Enough units that nobody runs dry.
  std::vector<WorkRecord> units(200000);
  for (size_t i = 0; i < units.size(); ++i) {
    WorkRecord& w = units[i];
    memset(&w, 0, sizeof w);
    const uint8_t values[] = {2, 1, 4, 3, 5, 7, 6, 9, 8, 10};
    memcpy(w.Permutation, values, sizeof values);
    w.FlipCount = 12;
    // At most 200000 units: the number always fits the 18-character name.
    snprintf(w.ProblemName, sizeof w.ProblemName, "L-%u", static_cast<unsigned>(i % 1000000u));
  }
  FILE* f = fopen(kWorkFile, "wb");
  if (f == nullptr) return 1;
  fwrite(units.data(), sizeof(WorkRecord), units.size(), f);
  fclose(f);

  const int port = StartServerOnPort(0, cycle);
  if (port <= 0) {
    fputs("serverload: the coordinator did not start\n", stderr);
    return 1;
  }
  std::vector<Volunteer> volunteers(static_cast<size_t>(count));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto started = Clock::now();
  for (Volunteer& v : volunteers) {
    v.port = port;
    threads.emplace_back([&v, &stop] {
      while (!stop.load()) {
        if (v.Conversation())
          ++v.conversations;
        else
          ++v.failures;
        v.Close();
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  StopServer();

  long conversations = 0, failures = 0;
  std::vector<double> all, firsts;
  for (Volunteer& v : volunteers) {
    conversations += v.conversations;
    failures += v.failures;
    all.insert(all.end(), v.latencies.begin(), v.latencies.end());
    firsts.insert(firsts.end(), v.firsts.begin(), v.firsts.end());
  }
  double mean = 0;
  for (double x : all) mean += x;
  mean = all.empty() ? 0 : mean / static_cast<double>(all.size());
  const double lines = static_cast<double>(all.size());
  printf("volunteers %d, cycle %d ms, %.1f s\n", count, cycle, elapsed);
  printf("conversations %ld (%.2f per second), failed %ld\n", conversations, conversations / elapsed,
         failures);
  printf("seconds per conversation per volunteer %.2f\n",
         conversations ? count * elapsed / conversations : 0.0);
  printf("lines %.0f, latency of one line: mean %.1f ms, median %.1f ms, p99 %.1f ms, max %.1f ms\n", lines,
         mean, Percentile(all, 0.5), Percentile(all, 0.99), Percentile(all, 1.0));
  printf(
      "first line of a conversation (the wait for a slot included): median %.1f ms, p99 %.1f ms, max %.1f "
      "ms\n",
      Percentile(firsts, 0.5), Percentile(firsts, 0.99), Percentile(firsts, 1.0));
  std::filesystem::remove_all(folder);
  return failures == 0 ? 0 : 1;
}
