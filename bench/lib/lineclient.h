// The load benchmarks' volunteer end of a connection: a blocking loopback
// socket that sends lines and reads the coordinator's replies.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "protocol/signature.h"

struct BenchLineClient {
  int sock = -1;
  std::string pending;  // bytes received after the last line taken

  // Connects to the coordinator on 127.0.0.1:port.
  bool Connect(int port);
  void Close();
  // The next line without its line feed; false when none comes within
  // timeout_ms or the connection ends.
  bool ReadLine(std::string* line, int timeout_ms);
  // Sends the whole line.
  bool Send(const std::string& line);
};

// The text with its signature appended, as a volunteer sends CONFIRM= and
// GETRANGE= lines. Inline, so that the library's other users (the search
// benchmark, built on its own for other processors) need no signature code.
inline std::string SignedLine(const std::string& text) {
  std::vector<char> buf(text.size() + kSignatureLength + 1);
  memcpy(buf.data(), text.c_str(), text.size() + 1);
  SignLine(buf.data(), buf.size());
  return buf.data();
}
