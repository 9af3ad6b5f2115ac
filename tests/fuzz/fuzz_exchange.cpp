// The volunteer's side of a conversation against any replies, in process:
// the exchange runs on one end of a socket pair, and in place of its sleep
// between receives the target checks what the volunteer sent and hands over
// the next piece of the coordinator's replies (the clock moves on 7 seconds
// per cycle, so the time limits can be reached). Afterwards every line the
// volunteer sent must be a request of the protocol, the queue must hold only
// unsigned work lines, and the files reloaded must give what was in memory.
//
// Input: one byte choosing the volunteer's files (Ranges 0 to 3, a user ID
// or none, outbox lines, queued units, Verbose), then the replies; a byte
// 0x01 ends a piece.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/exchange.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/settings.h"
#include "fuzz/support/fuzzfolder.h"
#include "fuzz/support/socketpeer.h"
#include "platform/net.h"
#include "protocol/signature.h"

namespace {

struct Replies {
  const char* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool closed = false;
  int peer = -1;
  std::string sent;  // what the volunteer sent so far
  int waits = 0;
};
Replies g_replies;

// In place of the 10 ms sleep: the coordinator's next piece arrives.
void NextPiece() {
  ++g_replies.waits;
  FuzzClock.wall.fetch_add(7);
  FuzzClock.tick.fetch_add(10);
  DrainSocket(g_replies.peer, &g_replies.sent);
  if (g_replies.closed) return;
  if (g_replies.at >= g_replies.size) {
    shutdown(g_replies.peer, SHUT_WR);
    g_replies.closed = true;
    return;
  }
  g_replies.at = SendPiece(g_replies.peer, g_replies.bytes, g_replies.size, g_replies.at) + 1;
}

bool Begins(const std::string& line, const char* keyword) {
  return line.compare(0, strlen(keyword), keyword) == 0;
}

bool AllDigits(const std::string& s, size_t from) {
  if (from < s.size() && s[from] == '-') ++from;
  return from < s.size() && s.find_first_not_of("0123456789", from) == std::string::npos;
}

void CheckRequests(const std::string& sent) {
  bool ended = false;
  for (const std::string& line : WholeLines(sent)) {
    FUZZ_CHECK(!ended, "a request after END: " + line);
    FUZZ_CHECK(line.size() + 1 < static_cast<size_t>(kOutgoingLineSize), "request too long");
    if (Begins(line, "ID=")) {
      FUZZ_CHECK(AllDigits(line, 3), line);
    } else if (Begins(line, "CONFIRM=WORK=") || Begins(line, "GETRANGE=")) {
      FUZZ_CHECK(CheckLineSignature(line.c_str()) == 0, line);
      if (Begins(line, "GETRANGE=")) FUZZ_CHECK(AllDigits(line.substr(0, line.find(' ')), 9), line);
    } else if (line == "END") {
      ended = true;
    } else {
      FUZZ_CHECK(Begins(line, "PASS=") || line == "INFO=0" || Begins(line, "USER=") ||
                     Begins(line, "MAIL=") || Begins(line, "TEAM=") || Begins(line, "RESULT=") ||
                     line == "GETWORK",
                 "not a request: " + line);
    }
  }
}

std::vector<std::string> Lines(const char* name) { return HeldLines(GetLineFile(name)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("exchange", argc, argv);
  SetExchangeWait(NextPiece);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ResetFuzzState();
  const uint8_t choice = data[0];
  std::string ini =
      "UserName=Ann\r\nUserEmailAddr=ann@mail.test\r\nTeamName=Flippers\r\nPassword=secret\r\nRanges=" +
      std::to_string(choice & 3) + "\r\n";
  if (choice & 4) ini += "UserID=7\r\n";
  if (choice & 32) ini += "Verbose=1\r\n";
  WriteFuzzFile("REVSTACK.INI", ini);
  if (choice & 8)
    WriteFuzzFile("LOG.TXT",
                  "PASSWORD=former\r\n>(5,P15-1) 3 2\r\n1234: 3 solutions found in 9 nodes (0 "
                  "ms)\r\nPASSWORD=older\r\n");
  if (choice & 16) WriteFuzzFile("FLIPWORK.INI", "WORK=1,P5,6,2,1,3,5,4\r\nWORK=2,P5,6,5,4,3,2,1\r\n");

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
  // The volunteer's end is non-blocking, as the connection thread makes the
  // coordinator's socket: a send into a full buffer fails instead of
  // waiting for a peer that reads only between receives.
  if (!SetNonBlocking(pair[0])) abort();
  g_replies = Replies{};
  g_replies.bytes = reinterpret_cast<const char*>(data + 1);
  g_replies.size = size - 1;
  g_replies.peer = pair[1];
  const int result = ClientExchange(pair[0]);
  close(pair[0]);
  DrainSocket(g_replies.peer, &g_replies.sent);
  close(pair[1]);

  FUZZ_CHECK(result == 0 || (result >= -1000 && result <= -965), std::to_string(result));
  FUZZ_CHECK(static_cast<size_t>(g_replies.waits) <= size + 100, "the exchange waits on and on");
  CheckRequests(g_replies.sent);

  const std::vector<std::string> queue = Lines("FLIPWORK.INI"), outbox = Lines("LOG.TXT"),
                                 settings = Lines("REVSTACK.INI");
  for (size_t i = 0; i < queue.size(); ++i) {
    FUZZ_CHECK(Begins(queue[i], "WORK=") && queue[i].find(' ') == std::string::npos, queue[i]);
    for (size_t j = 0; j < i; ++j)
      FUZZ_CHECK(!EqualIgnoringCase(queue[i].c_str(), queue[j].c_str()), queue[i]);
  }
  ResetLineFiles();
  FUZZ_CHECK(Lines("FLIPWORK.INI") == queue, "the queue on disk differs");
  FUZZ_CHECK(Lines("LOG.TXT") == outbox, "the outbox on disk differs");
  FUZZ_CHECK(Lines("REVSTACK.INI") == settings, "the settings on disk differ");
  return 0;
}
