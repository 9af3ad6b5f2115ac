// The load benchmarks' volunteer end of a connection: a blocking loopback
// socket that sends lines and reads the coordinator's replies.
#pragma once

#include <string>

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
// GETRANGE= lines.
std::string SignedLine(const std::string& text);
