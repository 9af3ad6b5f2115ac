// Loopback connections for tests that speak in lines.
#pragma once

#include <string>

// A blocking loopback connection that speaks in lines.
struct LineClient {
  int sock = -1;
  std::string pending;

  bool Connect(int port);
  // Connects from the given loopback address (127.0.0.2 works on Linux).
  bool ConnectFrom(int port, const char* source);
  void Close();
  bool SendRaw(const std::string& bytes);
  bool Send(const std::string& line) { return SendRaw(line + "\n"); }
  // The next line without its line feed; "<closed>" when the peer closed,
  // "<timeout>" after the wait.
  std::string Read(int timeout_ms = 5000);
  // Everything the peer has sent and not yet read, up to a pause of quiet_ms
  // or its close.
  std::string ReadAvailable(int quiet_ms = 50);
  // True when the peer closes (reading nothing more) within the wait.
  bool ClosedWithin(int timeout_ms = 5000);
  ~LineClient() { Close(); }
};
