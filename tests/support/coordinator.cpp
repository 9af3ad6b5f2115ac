#include "support/coordinator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "protocol/signature.h"
#include "support/loopback.h"

ScriptedCoordinator::ScriptedCoordinator(Script script) : script_(std::move(script)) {
  listener_ = ListenLoopback(&port_, 16);
  thread_ = std::thread([this] { Run(); });
}

ScriptedCoordinator::~ScriptedCoordinator() {
  stop_.store(true);
  thread_.join();
  close(listener_);
}

std::vector<std::string> ScriptedCoordinator::Lines() {
  std::lock_guard<std::mutex> hold(mutex_);
  return lines_;
}

void ScriptedCoordinator::SendNow(const std::string& bytes) {
  // Held while sending so that the connection is not closed (and its number
  // handed to another file) under the send.
  std::lock_guard<std::mutex> hold(conn_mutex_);
  if (conn_ >= 0) send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void ScriptedCoordinator::Run() {
  while (!stop_.load()) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    closed_.store(false);
    {
      std::lock_guard<std::mutex> hold(conn_mutex_);
      conn_ = fd;
    }
    std::string pending;
    bool open = true;
    while (open && !stop_.load()) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 20) <= 0) continue;
      char buf[8192];
      ssize_t got = recv(fd, buf, sizeof buf, 0);
      if (got <= 0) break;
      pending.append(buf, static_cast<size_t>(got));
      size_t end;
      while (open && (end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        {
          std::lock_guard<std::mutex> hold(mutex_);
          lines_.push_back(line);
        }
        ScriptReply reply = script_(line);
        if (!reply.bytes.empty()) send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
        if (reply.close) open = false;
      }
    }
    {
      std::lock_guard<std::mutex> hold(conn_mutex_);
      conn_ = -1;
      close(fd);
    }
    closed_.store(true);
  }
}

int ConnectTo(int port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

namespace {

bool Starts(const std::string& line, const char* keyword) { return line.rfind(keyword, 0) == 0; }

}  // namespace

ScriptReply StandardCoordinator::operator()(const std::string& line) {
  if (line == "ID=0") return {"ID=" + std::to_string(new_id) + "\n"};
  if (Starts(line, "GETWORK")) {
    if (handed_out < work.size()) return {Signed(work[handed_out++])};
    return {"OK\nErr=-985 (No more work)\n", true};
  }
  if (Starts(line, "CONFIRM=")) {
    std::string unit = line.substr(8, line.find(' ') - 8);
    if (std::find(withdrawn.begin(), withdrawn.end(), unit) != withdrawn.end())
      return {"REMOVE=" + unit + "\n"};
    return {"OK\n"};
  }
  if (Starts(line, "END")) return {"", true};
  return {"OK\n"};
}
