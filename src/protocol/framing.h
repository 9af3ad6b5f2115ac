// Framing and time limits of the line protocol, the same on both sides.
//
// A line is a run of bytes ended by a line feed or a NUL; carriage returns are
// never part of a line. A receiver reads chunks of at most 4096 bytes, only
// when its chunk is used up, and cuts lines out of it. A line may collect 4096
// bytes; one more byte of any kind (its end included) is -999 "Line too long".
// A connection ends with -986 once it is 600 seconds old, or after 120 seconds
// without bytes; both are tested only when no received bytes are pending.
//
// Owned by the protocol unit. A LineReader belongs to one connection and is
// used by one thread at a time; the functions keep no other state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr int kProtocolPort = 2020;

// The line begins with the keyword (a protocol line's prefix, case as sent).
bool StartsWith(const char* line, const char* keyword);
constexpr size_t kChunkSize = 4096;
constexpr size_t kLineCapacity = 4096;
constexpr time_t kConnectionLimitSeconds = 600;
constexpr time_t kSilenceLimitSeconds = 120;

// One connection's receiving state, owned by the thread that serves it.
struct LineReader {
  char receive_buffer[kChunkSize];  // the last chunk received
  // Bytes of the chunk; it is used up once read_pos reaches buffered, and
  // emptied (both 0) by the TakeByte that finds it used up.
  int buffered;
  int read_pos;  // the next byte of the chunk to take
  // The line being built; it holds a NUL-terminated line only right after
  // TakeByte returned kLineEnd, until the next byte is taken.
  char line_buffer[kLineCapacity + 1];
  int line_length;      // bytes of the line so far (0 again after kLineEnd)
  time_t started_at;    // when the connection was accepted
  time_t last_data_at;  // when bytes last arrived
};

// Empties both buffers; the connection starts, and last had data, at now.
void ResetLineReader(LineReader* reader, time_t now);

enum class ReceiveResult {
  kData,        // bytes are buffered (received now, or left from before)
  kNothing,     // the non-blocking receive would block
  kPeerClosed,  // the peer closed the connection; nothing is buffered
  kFailed,      // any other receive error; *error holds errno
};

// Receives up to 4096 bytes when the chunk is used up; otherwise does nothing
// and returns kData. Bytes received renew last_data_at. Never blocks.
ReceiveResult ReceiveChunk(LineReader* reader, int sock, time_t now, int* error);

enum class ByteResult {
  kEmpty,           // the chunk is used up (and has been emptied)
  kStored,          // a byte was added to the line
  kCarriageReturn,  // a carriage return was skipped
  kLineEnd,         // the line is complete in line_buffer; line_length is 0 again
  kTooLong,         // the line already held 4096 bytes: -999
};

// Takes the next buffered byte.
ByteResult TakeByte(LineReader* reader);

// Takes bytes until a line is complete (kLineEnd), the line is too long
// (kTooLong) or the chunk is used up (kEmpty). Carriage returns are skipped.
ByteResult TakeLine(LineReader* reader);

// True while received bytes wait to be taken.
bool HasPendingBytes(const LineReader* reader);

enum class TimeLimit { kNone, kTooOld, kSilent };

// kTooOld at 600 seconds of age or more, else kSilent at 120 seconds or more
// without bytes, else kNone. Callers test only when nothing is pending.
TimeLimit CheckTimeLimits(const LineReader* reader, time_t now);
