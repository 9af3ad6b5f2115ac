#include "support/lineclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "support/loopback.h"

bool LineClient::Connect(int port) {
  sock = ConnectLoopback(port);
  return sock >= 0;
}

bool LineClient::ConnectFrom(int port, const char* source) {
  sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (inet_pton(AF_INET, source, &from.sin_addr) != 1) return false;
  if (bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void LineClient::Close() {
  if (sock >= 0) close(sock);
  sock = -1;
  pending.clear();
}

bool LineClient::SendRaw(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(sock, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string LineClient::Read(int timeout_ms) {
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return "<timeout>";
    char buf[8192];
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return "<closed>";
    pending.append(buf, static_cast<size_t>(n));
  }
}

std::string LineClient::ReadAvailable(int quiet_ms) {
  std::string out = std::move(pending);
  pending.clear();
  char buf[8192];
  for (;;) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) break;
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool LineClient::ClosedWithin(int timeout_ms) {
  pollfd p{sock, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[256];
  ssize_t n = recv(sock, buf, sizeof buf, 0);
  return n <= 0;
}
