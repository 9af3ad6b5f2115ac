/*
 * Checks how a byte stream is cut into lines and when a connection counts as closed, failed or out
 * of time. Feed puts bytes straight into the reader's buffer, so line cutting is tested without a
 * socket, while LoopbackPair and ReceiveSoon cover the path through ReceiveChunk. In both cases
 * TakeByte or TakeLine then uses up the chunk, and a partial line stays in the reader until the
 * next chunk continues it.
 */
#include "protocol/framing.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace {

// A connected pair of TCP sockets on loopback (ephemeral port); the reading
// end is non-blocking as both sides of the program use it.
struct LoopbackPair {
  // -1 means not open; the destructor closes only what is still open.
  int reader = -1;
  int writer = -1;
  LoopbackPair() {
    int port = 0;
    int listener = ListenLoopback(&port, 1);
    writer = ConnectLoopback(port);
    reader = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~LoopbackPair() {
    if (reader >= 0) close(reader);
    if (writer >= 0) close(writer);
  }
  void Write(const std::string& bytes) const {
    ASSERT_EQ(send(writer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
};

// Receives until the reader has buffered bytes (the loopback delivers at once
// but not necessarily before the first try).
ReceiveResult ReceiveSoon(LineReader* r, int sock) {
  ReceiveResult res = ReceiveResult::kNothing;
  for (int i = 0; i < 2000 && res == ReceiveResult::kNothing; ++i) {
    // The time is fixed at 100, which is the value last_data_at takes once data has come.
    res = ReceiveChunk(r, sock, 100, nullptr);
    if (res == ReceiveResult::kNothing) usleep(1000);
  }
  return res;
}

std::vector<std::string> LinesOf(LineReader* r) {
  std::vector<std::string> lines;
  for (ByteResult b; (b = TakeLine(r)) != ByteResult::kEmpty;) {
    if (b == ByteResult::kLineEnd) lines.emplace_back(r->line_buffer);
    if (b == ByteResult::kTooLong) {
      lines.emplace_back("<too long>");
      break;
    }
  }
  return lines;
}

LineReader* Fresh() {
  // One static reader serves every test here, so a new call resets the object that earlier
  // pointers also refer to.
  static LineReader reader;
  ResetLineReader(&reader, 0);
  return &reader;
}

void Feed(LineReader* r, const std::string& bytes) {
  ASSERT_LE(bytes.size(), kChunkSize);
  memcpy(r->receive_buffer, bytes.data(), bytes.size());
  // Replaces the chunk but leaves the collected line alone, so the old chunk should be used up
  // first and a partial line carries on.
  r->buffered = static_cast<int>(bytes.size());
  r->read_pos = 0;
}

TEST(Framing, LineEndsAndCarriageReturns) {
  LineReader* r = Fresh();
  // The length 20 is given because the text holds zero bytes, which would otherwise end it early.
  // Each zero byte ends a line as a newline does: the first closes "AB", the second gives an empty
  // line.
  Feed(r, std::string("OK\r\nID=5\n\r\nA\rB\0\0tail", 20));
  EXPECT_EQ(LinesOf(r), (std::vector<std::string>{"OK", "ID=5", "", "AB", ""}));
  EXPECT_FALSE(HasPendingBytes(r));
  EXPECT_EQ(r->line_length, 4);  // "tail" waits for the next chunk
  Feed(r, "!\n");
  EXPECT_EQ(LinesOf(r), (std::vector<std::string>{"tail!"}));
}

TEST(Framing, CarriageReturnIsReportedToTheCaller) {
  LineReader* r = Fresh();
  Feed(r, "A\rB\n");
  EXPECT_EQ(TakeByte(r), ByteResult::kStored);
  EXPECT_EQ(TakeByte(r), ByteResult::kCarriageReturn);
  EXPECT_EQ(TakeByte(r), ByteResult::kStored);
  EXPECT_EQ(TakeByte(r), ByteResult::kLineEnd);
  EXPECT_STREQ(r->line_buffer, "AB");
  EXPECT_EQ(TakeByte(r), ByteResult::kEmpty);
  // Finding the chunk used up also resets buffered to 0.
  EXPECT_EQ(r->buffered, 0);
}

TEST(Framing, LengthLimitAcrossChunks) {
  // 4095 bytes are a line; the 4096th is still collected; one more byte of any
  // kind, the line end included, is too long.
  for (size_t length : {size_t{4095}, size_t{4096}}) {
    LineReader* r = Fresh();
    std::string body(length, 'x');
    Feed(r, body.substr(0, 3000));
    EXPECT_TRUE(LinesOf(r).empty());
    // For 4095 the second chunk brings 1095 bytes and the line end as byte 4096, which still fits.
    // For 4096 the line end is byte 4097 and tips the line over.
    Feed(r, body.substr(3000) + "\n");
    std::vector<std::string> lines = LinesOf(r);
    ASSERT_EQ(lines.size(), 1u);
    if (length == 4095) {
      EXPECT_EQ(lines[0], body);
    } else {
      EXPECT_EQ(lines[0], "<too long>");
    }
  }
  LineReader* r = Fresh();
  Feed(r, std::string(4096, 'y'));
  EXPECT_TRUE(LinesOf(r).empty());
  Feed(r, "\r");  // even a carriage return
  EXPECT_EQ(TakeByte(r), ByteResult::kTooLong);
}

TEST(Framing, ReceiveOnlyWhenChunkUsedUp) {
  LoopbackPair pair;
  LineReader* r = Fresh();
  EXPECT_EQ(ReceiveChunk(r, pair.reader, 5, nullptr), ReceiveResult::kNothing);
  EXPECT_EQ(r->last_data_at, 0);
  pair.Write("ONE\nTWO\n");
  ASSERT_EQ(ReceiveSoon(r, pair.reader), ReceiveResult::kData);
  EXPECT_EQ(r->last_data_at, 100);
  ASSERT_EQ(TakeLine(r), ByteResult::kLineEnd);
  EXPECT_STREQ(r->line_buffer, "ONE");
  pair.Write("THREE\n");
  // Gives THREE time to reach the socket, so that a receive made too early would show up in the
  // lines below.
  usleep(20000);
  // Pending bytes: nothing is received, TWO comes first.
  EXPECT_EQ(ReceiveChunk(r, pair.reader, 200, nullptr), ReceiveResult::kData);
  EXPECT_EQ(LinesOf(r), (std::vector<std::string>{"TWO"}));
  ASSERT_EQ(ReceiveSoon(r, pair.reader), ReceiveResult::kData);
  EXPECT_EQ(LinesOf(r), (std::vector<std::string>{"THREE"}));
}

TEST(Framing, PeerCloseIsToldApartFromSilence) {
  LoopbackPair pair;
  LineReader* r = Fresh();
  EXPECT_EQ(ReceiveChunk(r, pair.reader, 1, nullptr), ReceiveResult::kNothing);
  close(pair.writer);
  // Keeps the destructor from closing the same descriptor number a second time.
  pair.writer = -1;
  ASSERT_EQ(ReceiveSoon(r, pair.reader), ReceiveResult::kPeerClosed);
  EXPECT_EQ(r->buffered, 0);
}

TEST(Framing, ReceiveFailureGivesErrno) {
  LineReader* r = Fresh();
  int fd = socket(AF_INET, SOCK_STREAM, 0);  // never connected
  int error = 0;
  EXPECT_EQ(ReceiveChunk(r, fd, 1, &error), ReceiveResult::kFailed);
  EXPECT_EQ(error, ENOTCONN);
  close(fd);
}

TEST(Framing, TimeLimitsIncludeTheirBounds) {
  LineReader r;
  ResetLineReader(&r, 1000);
  // Silence counts from the last data: 1119 is 119 after the reset and passes, 1120 is 120 and
  // does not.
  EXPECT_EQ(CheckTimeLimits(&r, 1119), TimeLimit::kNone);
  EXPECT_EQ(CheckTimeLimits(&r, 1120), TimeLimit::kSilent);
  // New data restarts the silence count but not the age, which still runs from the reset at 1000:
  // 1599 is 599 old, 1600 is 600.
  r.last_data_at = 1590;
  EXPECT_EQ(CheckTimeLimits(&r, 1599), TimeLimit::kNone);
  EXPECT_EQ(CheckTimeLimits(&r, 1600), TimeLimit::kTooOld);  // age wins over silence
  r.last_data_at = 1000;
  // Both limits are exceeded here, with 700 of silence and 700 of age, and only the age is
  // reported.
  EXPECT_EQ(CheckTimeLimits(&r, 1700), TimeLimit::kTooOld);
}

}  // namespace
