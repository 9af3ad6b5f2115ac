#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

int OpenStreamSocket(bool* reuse_set) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  int on = 1;
  *reuse_set = setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
  return sock;
}

bool BindAnyAddress(int sock, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool IsIPv4Address(const char* text) {
  in_addr address{};
  return text[0] == '\0' || inet_pton(AF_INET, text, &address) == 1;
}

bool BindAddress(int sock, const char* ipv4, int port) {
  if (ipv4[0] == '\0') return BindAnyAddress(sock, port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ipv4, &address.sin_addr) != 1) return false;
  return bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool StartListening(int sock) { return listen(sock, 128) == 0; }

int BoundPort(int sock) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

bool SetKeepAlive(int sock) {
  int on = 1;
  return setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
}

bool SetNonBlocking(int sock) {
  int flags = fcntl(sock, F_GETFL);
  return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

int SendText(int sock, const char* text) {
  return static_cast<int>(send(sock, text, strlen(text), MSG_NOSIGNAL));
}

int ResolveHost(const char* name, in_addr* address) {
  address->s_addr = 0;
  if (name == nullptr || name[0] == '\0') return 1;
  // inet_pton takes 255.255.255.255 as the address it is, with no clash
  // between that address and a failure.
  in_addr dotted{};
  if (inet_pton(AF_INET, name, &dotted) == 1) {
    *address = dotted;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return 1;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

bool FindLocalAddress(sockaddr_in* address) {
  if (address->sin_addr.s_addr != 0) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
      const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
      address->sin_addr = in->sin_addr;
      break;
    }
    freeifaddrs(list);
  }
  return address->sin_addr.s_addr != 0;
}
