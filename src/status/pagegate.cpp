#include "status/pagegate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Connections one address may hold open, and all addresses together; beyond
// them a new connection is closed at once.
constexpr int kPerAddress = 8;
constexpr size_t kMostConnections = 256;
// A new connection's first byte, and the whole head of its first request.
constexpr int kFirstByteMs = 3000;
constexpr int kHeadMs = 5000;
constexpr size_t kHeadBytes = 16384;
// What a whole connection (one request: the library keeps none open for a
// second) may send, body included, and how long it may last.
constexpr size_t kConnectionBytes = kHeadBytes + 4096;
constexpr int kConnectionMs = 30000;
// How long a reply may wait for the client to take it.
constexpr int kWriteMs = 3000;
constexpr int kListenBacklog = 64;
// Sent to the library in place of a head over its budget: the library refuses
// it as it refuses any request without a request line (400).
constexpr char kRefusedHead[] = "\r\n\r\n";

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1000000)) : 0;
}

int PollRetrying(pollfd* fds, nfds_t count, int ms) {
  int n;
  do {
    n = poll(fds, count, ms);
  } while (n < 0 && errno == EINTR);
  return n;
}

// A pause after the process ran out of descriptors, before the next accept.
constexpr int kOutOfDescriptorsMs = 100;

std::string PeerAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

// A connection from its accept to its close.
struct Connection {
  int fd = -1;
  std::string peer;
  std::string bytes;  // what came before the hand-over
  Clock::time_point accepted;
  bool over_budget = false;
};

struct Gate {
  int listen_fd = -1;
  int wake[2] = {-1, -1};  // written once at the close: every poll wakes up
  std::string upstream;
  std::thread thread;
  std::vector<std::thread> relays;

  std::mutex lock;  // guards the fields below
  std::condition_variable ready;
  std::deque<Connection> handed;  // heads that are whole, waiting for a relay
  std::map<std::string, int> per_address;
  size_t open = 0;
  bool closing = false;
};
Gate g_gate;  // opened and closed by the main thread; the fields under lock are shared

// Writes all bytes, waiting for room at most kWriteMs each time; false also
// once the gate closes.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {g_gate.wake[0], POLLIN, 0}};
      if (PollRetrying(p, 2, kWriteMs) <= 0 || p[1].revents != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

void Forget(const Connection& c) {
  close(c.fd);
  std::lock_guard<std::mutex> hold(g_gate.lock);
  if (--g_gate.per_address[c.peer] <= 0) g_gate.per_address.erase(c.peer);
  --g_gate.open;
}

bool Admit(const std::string& peer) {
  std::lock_guard<std::mutex> hold(g_gate.lock);
  if (g_gate.open >= kMostConnections || g_gate.per_address[peer] >= kPerAddress) {
    if (g_gate.per_address[peer] == 0) g_gate.per_address.erase(peer);
    return false;
  }
  ++g_gate.per_address[peer];
  ++g_gate.open;
  return true;
}

void HandOver(Connection&& c) {
  std::lock_guard<std::mutex> hold(g_gate.lock);
  g_gate.handed.push_back(std::move(c));
  g_gate.ready.notify_one();
}

// Takes every connection waiting in the listen queue; false when the process
// ran out of descriptors (the rest wait in the kernel meanwhile).
bool AcceptAll(std::vector<Connection>& waiting) {
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = accept4(g_gate.listen_fd, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    }
    Connection c;
    c.fd = fd;
    c.peer = PeerAddress(address);
    c.accepted = Clock::now();
    if (!Admit(c.peer)) {
      close(fd);
      continue;
    }
    waiting.push_back(std::move(c));
  }
}

// Reads what a waiting connection sent; false when it is finished with here
// (handed over or closed).
bool ReadHead(Connection& c) {
  char buffer[4096];
  const size_t room = kHeadBytes - c.bytes.size();
  ssize_t n = recv(c.fd, buffer, std::min(sizeof buffer, room), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) {
    Forget(c);
    return false;
  }
  const size_t from = c.bytes.size() >= 3 ? c.bytes.size() - 3 : 0;
  c.bytes.append(buffer, static_cast<size_t>(n));
  if (c.bytes.find("\r\n\r\n", from) != std::string::npos) {
    HandOver(std::move(c));
    return false;
  }
  if (c.bytes.size() >= kHeadBytes) {
    c.over_budget = true;
    HandOver(std::move(c));
    return false;
  }
  return true;
}

void GateLoop() {
  std::vector<Connection> waiting;
  std::vector<pollfd> fds;
  // After running out of descriptors the listening socket stays readable:
  // it is left out of the poll for a moment instead of spinning.
  Clock::time_point accept_again = Clock::now();
  for (;;) {
    // Connections out of time are closed, without a reply.
    const Clock::time_point now = Clock::now();
    int timeout = 1000;
    for (size_t i = 0; i < waiting.size();) {
      const Connection& c = waiting[i];
      const Clock::time_point limit =
          c.accepted + std::chrono::milliseconds(c.bytes.empty() ? kFirstByteMs : kHeadMs);
      if (now >= limit) {
        Forget(c);
        waiting.erase(waiting.begin() + static_cast<long>(i));
        continue;
      }
      timeout = std::min(timeout, MsLeft(limit) + 1);
      ++i;
    }
    const bool accepting = now >= accept_again;
    if (!accepting) timeout = std::min(timeout, MsLeft(accept_again) + 1);
    fds.assign(
        {{g_gate.wake[0], POLLIN, 0}, {g_gate.listen_fd, static_cast<short>(accepting ? POLLIN : 0), 0}});
    for (const Connection& c : waiting) fds.push_back({c.fd, POLLIN, 0});
    if (PollRetrying(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents != 0) break;
    std::vector<Connection> still;
    still.reserve(waiting.size());
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (fds[i + 2].revents == 0 || ReadHead(waiting[i])) still.push_back(std::move(waiting[i]));
    }
    waiting.swap(still);
    if ((fds[1].revents & POLLIN) != 0 && !AcceptAll(waiting)) {
      accept_again = Clock::now() + std::chrono::milliseconds(kOutOfDescriptorsMs);
    }
  }
  for (const Connection& c : waiting) Forget(c);
}

int ConnectUpstream() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (g_gate.upstream.size() >= sizeof address.sun_path) {
    close(fd);
    return -1;
  }
  memcpy(address.sun_path, g_gate.upstream.c_str(), g_gate.upstream.size() + 1);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Carries one connection's bytes both ways until either side ends it or
// the connection is out of time or bytes.
void Relay(const Connection& c) {
  const int up = ConnectUpstream();
  if (up < 0) return;
  const Clock::time_point deadline = c.accepted + std::chrono::milliseconds(kConnectionMs);
  size_t budget = kConnectionBytes - c.bytes.size();
  bool reading = !c.over_budget;
  bool ok = c.over_budget ? SendAll(up, kRefusedHead, sizeof kRefusedHead - 1)
                          : SendAll(up, c.bytes.data(), c.bytes.size());
  char buffer[16384];
  while (ok) {
    pollfd fds[3] = {
        {g_gate.wake[0], POLLIN, 0}, {up, POLLIN, 0}, {c.fd, static_cast<short>(reading ? POLLIN : 0), 0}};
    const int n = PollRetrying(fds, 3, MsLeft(deadline));
    if (n <= 0 || fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      ssize_t got = recv(up, buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0 || !SendAll(c.fd, buffer, static_cast<size_t>(got))) break;
    }
    if (!reading && (fds[2].revents & (POLLHUP | POLLERR)) != 0) break;  // nobody to answer
    if (reading && fds[2].revents != 0) {
      ssize_t got = recv(c.fd, buffer, std::min(sizeof buffer, budget), 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        // The client has sent all it will: the library answers what came.
        reading = false;
        continue;
      }
      budget -= static_cast<size_t>(got);
      if (!SendAll(up, buffer, static_cast<size_t>(got))) break;
      if (budget == 0) reading = false;
    }
  }
  close(up);
}

void RelayLoop() {
  for (;;) {
    Connection c;
    {
      std::unique_lock<std::mutex> hold(g_gate.lock);
      g_gate.ready.wait(hold, [] { return !g_gate.handed.empty() || g_gate.closing; });
      if (g_gate.closing) return;
      c = std::move(g_gate.handed.front());
      g_gate.handed.pop_front();
    }
    Relay(c);
    shutdown(c.fd, SHUT_RDWR);
    Forget(c);
  }
}

}  // namespace

int OpenPageGate(const std::string& host, int port) {
  if (g_gate.listen_fd >= 0 || port < 0 || port > 65535) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR only: SO_REUSEPORT would let a second coordinator share
    // the port without a word.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  const int bound_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                           : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  g_gate.listen_fd = fd;
  return bound_port;
}

void StartPageGate(const std::string& upstream) {
  if (g_gate.listen_fd < 0 || g_gate.thread.joinable()) return;
  if (pipe2(g_gate.wake, O_CLOEXEC) != 0) return;
  g_gate.upstream = upstream;
  g_gate.closing = false;
  for (int i = 0; i < kPageRelays; ++i) g_gate.relays.emplace_back(RelayLoop);
  g_gate.thread = std::thread(GateLoop);
}

void ClosePageGate() {
  if (g_gate.listen_fd < 0) return;
  if (g_gate.wake[1] >= 0) {
    {
      std::lock_guard<std::mutex> hold(g_gate.lock);
      g_gate.closing = true;
    }
    g_gate.ready.notify_all();
    const char byte = 1;
    while (write(g_gate.wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (g_gate.thread.joinable()) g_gate.thread.join();
  for (std::thread& t : g_gate.relays) t.join();
  g_gate.relays.clear();
  for (const Connection& c : g_gate.handed) Forget(c);
  g_gate.handed.clear();
  close(g_gate.listen_fd);
  g_gate.listen_fd = -1;
  for (int& fd : g_gate.wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}
