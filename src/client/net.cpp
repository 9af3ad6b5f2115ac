#include "client/net.h"

#include <sys/socket.h>

#include <cstring>

int SendText(int sock, const char* text) {
  // MSG_NOSIGNAL: a peer that has gone must not end the program with SIGPIPE.
  return static_cast<int>(send(sock, text, strlen(text), MSG_NOSIGNAL));
}
