// The protocol's line reader fed a byte stream in chunks of every size (a
// socket pair carries them, so ReceiveChunk runs too), checked against a
// plain model of the framing: a line ends at a line feed or a NUL, carriage
// returns vanish, and one byte more than 4096 in a line is "Line too long".
// Every completed line also goes through the signature check, compared with
// a model of the check and a bitwise CRC, and through SignLine and back.
//
// Input: two bytes choose the chunk sizes, one byte how bytes are taken
// (one by one or a line at a time); the rest is the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzzfolder.h"
#include "protocol/framing.h"
#include "protocol/signature.h"

namespace {

uint32_t BitwiseCrc(const std::string& text) {
  uint32_t crc = 0;
  for (unsigned char b : text) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// The check as the protocol describes it, step by step.
int ModelSignature(const std::string& line) {
  if (line.empty()) return -991;
  size_t p = 0;
  for (;; ++p) {
    if (line.size() - p < 11) return -991;
    if (line[p] == ' ' && line[p + 1] == 'S' && line[p + 3] == ':') break;
  }
  uint32_t value = 0;
  for (size_t i = p + 4; i < p + 12; ++i) {
    if (i >= line.size()) return -989;
    char c = line[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return -989;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  if (line[p + 2] != '0') return -990;
  return BitwiseCrc(line.substr(0, p)) == value ? 0 : -989;
}

void CheckSignatures(const std::string& line) {
  FUZZ_CHECK(CheckLineSignature(line.c_str()) == ModelSignature(line), line);
  // Signed and checked again: valid unless the text itself holds what looks
  // like an earlier signature.
  std::vector<char> buf(line.size() + kSignatureLength + 1);
  memcpy(buf.data(), line.c_str(), line.size() + 1);
  FUZZ_CHECK(SignLine(buf.data(), buf.size()), line);
  FUZZ_CHECK(!SignLine(buf.data(), strlen(buf.data()) + 1), "a full buffer refuses the signature");
  std::string sent = buf.data();
  FUZZ_CHECK(sent.size() == line.size() + kSignatureLength && sent.back() == '\n', sent);
  sent.pop_back();
  FUZZ_CHECK(CheckLineSignature(sent.c_str()) == ModelSignature(sent), sent);
  if (line.find(' ') == std::string::npos) {
    FUZZ_CHECK(CheckLineSignature(sent.c_str()) == 0, sent);
    CutAtSpace(buf.data());
    FUZZ_CHECK(line == buf.data(), sent);
  }
}

struct Model {
  std::string line;
  bool too_long = false;
  std::vector<std::string> lines;

  void Feed(char c) {
    if (too_long) return;
    if (line.size() >= kLineCapacity) {
      too_long = true;
      return;
    }
    if (c == '\r') return;
    if (c == '\n' || c == '\0') {
      lines.push_back(line);
      line.clear();
      return;
    }
    line += c;
  }
};

int g_pair[2] = {-1, -1};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("linereader", argc, argv);
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_pair) != 0) abort();
  int size = 1 << 16;
  setsockopt(g_pair[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(g_pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint32_t seed = static_cast<uint32_t>(data[0]) << 8 | data[1];
  const uint8_t mode = data[2];
  const char* stream = reinterpret_cast<const char*>(data + 3);
  const size_t length = size - 3;
  // Chunk sizes around the edges that matter: single bytes, a few, the
  // chunk size less one, the whole chunk.
  static const size_t kLargest[] = {1, 2, 7, 64, 1000, 4095, 4096, 4096};
  const size_t largest = kLargest[mode & 7];

  Model model;
  for (size_t i = 0; i < length && !model.too_long; ++i) model.Feed(stream[i]);

  LineReader reader;
  ResetLineReader(&reader, 100);
  std::vector<std::string> lines;
  bool too_long = false;
  size_t sent = 0;
  time_t now = 100;
  while (sent < length && !too_long) {
    seed = seed * 1103515245u + 12345u;
    size_t chunk = (mode & 8) ? largest : 1 + (seed >> 8) % largest;
    if (chunk > length - sent) chunk = length - sent;
    FUZZ_CHECK(write(g_pair[1], stream + sent, chunk) == static_cast<ssize_t>(chunk), "write");
    sent += chunk;
    int error = 0;
    now += 1;
    FUZZ_CHECK(ReceiveChunk(&reader, g_pair[0], now, &error) == ReceiveResult::kData, "receive");
    FUZZ_CHECK(reader.buffered == static_cast<int>(chunk) && reader.last_data_at == now, "chunk");
    // While bytes are pending nothing more is received.
    FUZZ_CHECK(ReceiveChunk(&reader, g_pair[0], now, &error) == ReceiveResult::kData, "pending");
    for (;;) {
      ByteResult r = (mode & 16) ? TakeByte(&reader) : TakeLine(&reader);
      if (r == ByteResult::kEmpty) break;
      if (r == ByteResult::kTooLong) {
        too_long = true;
        break;
      }
      if (r == ByteResult::kLineEnd) {
        FUZZ_CHECK(reader.line_length == 0, "length after a line");
        lines.push_back(reader.line_buffer);
      }
      FUZZ_CHECK(reader.line_length >= 0 && static_cast<size_t>(reader.line_length) <= kLineCapacity,
                 "length");
    }
    if (!too_long) FUZZ_CHECK(!HasPendingBytes(&reader) && reader.buffered == 0, "used up");
  }
  // What the reader left unread stays in the socket until the next input.
  while (sent > 0) {
    char drain[4096];
    ssize_t n = recv(g_pair[0], drain, sizeof drain, MSG_DONTWAIT);
    if (n <= 0) break;
  }
  int error = 0;
  FUZZ_CHECK(ReceiveChunk(&reader, g_pair[0], now, &error) ==
                 (too_long ? ReceiveResult::kData : ReceiveResult::kNothing),
             "nothing left");

  FUZZ_CHECK(too_long == model.too_long, "too long: model " + std::to_string(model.too_long));
  // Lines are compared as C texts: a NUL inside cannot occur, since it ends
  // the line.
  FUZZ_CHECK(lines == model.lines, "lines differ from the model");
  for (const std::string& line : lines) CheckSignatures(line);

  // The time limits, from the last receive on.
  FUZZ_CHECK(CheckTimeLimits(&reader, now) == TimeLimit::kNone || now - 100 >= kConnectionLimitSeconds,
             "limits");
  FUZZ_CHECK(
      CheckTimeLimits(&reader, reader.last_data_at + kSilenceLimitSeconds) ==
          (reader.last_data_at + kSilenceLimitSeconds - 100 >= kConnectionLimitSeconds ? TimeLimit::kTooOld
                                                                                       : TimeLimit::kSilent),
      "silence");
  FUZZ_CHECK(CheckTimeLimits(&reader, 100 + kConnectionLimitSeconds) == TimeLimit::kTooOld, "age");
  return 0;
}
