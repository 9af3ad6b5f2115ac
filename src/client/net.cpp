#include "client/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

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
