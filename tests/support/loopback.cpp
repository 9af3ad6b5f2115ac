#include "support/loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace {

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binds the socket to the address with a free port, which *port gets: the
// descriptor, or -1 (the socket closed).
int BindFreePort(int fd, sockaddr_in address, int* port) {
  if (fd < 0) return -1;
  socklen_t length = sizeof address;
  // getsockname writes the bound address over the one asked for, so port 0 reads back as the port
  // the kernel chose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The bound socket listening with the backlog, or -1 (the socket closed).
int Listening(int fd, int backlog) {
  if (fd >= 0 && listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int BindLoopback(int* port) {
  return BindFreePort(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), LoopbackAddress(0), port);
}

int ListenLoopback(int* port, int backlog) { return Listening(BindLoopback(port), backlog); }

int HoldPort(bool every_address, bool shared, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Both options have to be set before bind, which is where the kernel weighs them against other
  // sockets on the port.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (shared) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address = LoopbackAddress(0);
  if (every_address) address.sin_addr.s_addr = htonl(INADDR_ANY);
  return Listening(BindFreePort(fd, address, port), 4);
}

int FreeLoopbackPort() {
  // Below the kernel's range of ports for outgoing connections (32768 and
  // up by default), so that no test's connection can take the port between
  // this check and the program's own bind, as an ephemeral port could.
  constexpr int kFirst = 20000;
  constexpr int kCount = 12000;
  static std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = kFirst + static_cast<int>(pick() % kCount);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = LoopbackAddress(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  return -1;
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
