#include "fuzz/support/connection.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzzfolder.h"
#include "fuzz/support/socketpeer.h"
#include "protocol/errors.h"
#include "protocol/signature.h"
#include "server/handler.h"

namespace {

size_t Waiting(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return 0;
  return static_cast<size_t>(n);
}

// One cycle of the listener for the slot; false once the slot is free.
bool Poll(ClientSlot* slot, int peer, std::string* replies) {
  int code = ServeClient(slot);
  if (code != 0) {
    FUZZ_CHECK(slot->Socket >= 0, "a failure leaves the slot to the listener");
    SendError(code, slot->Socket);
    close(slot->Socket);
    slot->Socket = -1;
  }
  DrainSocket(peer, replies);
  return slot->Socket >= 0;
}

}  // namespace

std::string ServeConnection(const std::string& input) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
  int buffer = 1 << 18;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ClientSlot slot;
  ResetClientSlot(&slot, pair[0], static_cast<time_t>(FuzzClock.wall.load()));

  const char* bytes = input.data();
  const size_t size = input.size();
  std::string replies;
  bool open = true;
  size_t at = 0;
  // Each cycle takes a byte or a chunk, so this bounds the work of any input.
  const size_t cycles = 4 * size + 64;
  size_t used = 0;
  while (open && at <= size) {
    const size_t end = SendPiece(pair[1], bytes, size, at);
    if (end == size) shutdown(pair[1], SHUT_WR);
    while (open && (HasPendingBytes(&slot.reader) || Waiting(pair[0]) > 0) && used++ < cycles)
      open = Poll(&slot, pair[1], &replies);
    if (open && used++ < cycles) open = Poll(&slot, pair[1], &replies);
    FUZZ_CHECK(used <= cycles || !open, "the connection never ends");
    FuzzClock.wall.fetch_add(50);
    at = end + 1;
  }
  // The volunteer closed its side: the next cycle frees the slot.
  for (int i = 0; open && i < 4; ++i) open = Poll(&slot, pair[1], &replies);
  FUZZ_CHECK(!open, "a closed peer keeps its slot");
  close(pair[1]);
  return replies;
}

void CheckReplies(const std::string& replies) {
  bool failed = false;
  for (const std::string& line : WholeLines(replies)) {
    FUZZ_CHECK(!failed, "a reply after the error line: " + line);
    if (line == "OK") continue;
    if (line.compare(0, 3, "ID=") == 0) {
      const char* p = line.c_str() + 3;
      // 0 only from a registry without its placeholder record (an empty
      // USERS.DAT): no connection can attach it.
      FUZZ_CHECK(*p != '\0' && strspn(p, "0123456789") == strlen(p), line);
      continue;
    }
    if (line.compare(0, 5, "WORK=") == 0) {
      FUZZ_CHECK(CheckLineSignature(line.c_str()) == 0, line);
      continue;
    }
    if (line.compare(0, 7, "REMOVE=") == 0) continue;
    FUZZ_CHECK(line.compare(0, 4, "Err=") == 0, "not a reply: " + line);
    const int code = atoi(line.c_str() + 4);
    FUZZ_CHECK(line == "Err=" + std::to_string(code) + " (" + ErrorText(code) + ")", line);
    FUZZ_CHECK(ReadFuzzFile(kErrorsLog).find(line) != std::string::npos, "ERRORS.LOG lacks " + line);
    failed = true;
  }
}
