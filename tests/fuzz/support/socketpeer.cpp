#include "fuzz/support/socketpeer.h"

#include <sys/socket.h>

#include "fuzz/support/fuzzfolder.h"

size_t SendPiece(int fd, const char* bytes, size_t size, size_t at) {
  size_t end = at;
  while (end < size && bytes[end] != kFuzzPause) ++end;
  if (end > at) {
    ssize_t n = send(fd, bytes + at, end - at, MSG_NOSIGNAL);
    FUZZ_CHECK(n == static_cast<ssize_t>(end - at), "send");
  }
  return end;
}

void DrainSocket(int fd, std::string* into) {
  char buf[8192];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    into->append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> WholeLines(const std::string& text) {
  FUZZ_CHECK(text.empty() || text.back() == '\n', text);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
