#include "protocol/framing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

void ResetLineReader(LineReader* reader, time_t now) {
  reader->buffered = 0;
  reader->read_pos = 0;
  reader->line_length = 0;
  reader->line_buffer[0] = '\0';
  reader->started_at = now;
  reader->last_data_at = now;
}

ReceiveResult ReceiveChunk(LineReader* reader, int sock, time_t now, int* error) {
  if (reader->buffered > 0) return ReceiveResult::kData;
  ssize_t got = recv(sock, reader->receive_buffer, kChunkSize, MSG_DONTWAIT);
  if (got > 0) {
    reader->buffered = static_cast<int>(got);
    reader->read_pos = 0;
    reader->last_data_at = now;
    return ReceiveResult::kData;
  }
  if (got == 0) return ReceiveResult::kPeerClosed;
  int e = errno;
  // An interrupted receive brought nothing; it is not a failure of the peer.
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return ReceiveResult::kNothing;
  if (error != nullptr) *error = e;
  return ReceiveResult::kFailed;
}

ByteResult TakeByte(LineReader* reader) {
  if (reader->read_pos >= reader->buffered) {
    reader->buffered = 0;
    reader->read_pos = 0;
    return ByteResult::kEmpty;
  }
  if (static_cast<size_t>(reader->line_length) >= kLineCapacity) return ByteResult::kTooLong;
  char c = reader->receive_buffer[reader->read_pos++];
  if (c == '\r') return ByteResult::kCarriageReturn;
  if (c == '\n' || c == '\0') {
    reader->line_buffer[reader->line_length] = '\0';
    reader->line_length = 0;
    return ByteResult::kLineEnd;
  }
  reader->line_buffer[reader->line_length++] = c;
  return ByteResult::kStored;
}

ByteResult TakeLine(LineReader* reader) {
  for (;;) {
    ByteResult r = TakeByte(reader);
    if (r == ByteResult::kStored || r == ByteResult::kCarriageReturn) continue;
    return r;
  }
}

bool HasPendingBytes(const LineReader* reader) { return reader->read_pos < reader->buffered; }

TimeLimit CheckTimeLimits(const LineReader* reader, time_t now) {
  if (now - reader->started_at >= kConnectionLimitSeconds) return TimeLimit::kTooOld;
  if (now - reader->last_data_at >= kSilenceLimitSeconds) return TimeLimit::kSilent;
  return TimeLimit::kNone;
}

bool StartsWith(const char* line, const char* keyword) {
  return strncmp(line, keyword, strlen(keyword)) == 0;
}
