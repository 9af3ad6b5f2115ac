// A scripted coordinator for the volunteer's tests: a real TCP listener on a
// loopback address and an ephemeral port, one connection at a time, answering
// each received line with what the test's script says.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/signedline.h"

// What the coordinator does after a line: send the bytes (may be empty), then
// close the connection when close is set.
struct ScriptReply {
  std::string bytes;
  bool close = false;
};

class ScriptedCoordinator {
 public:
  using Script = std::function<ScriptReply(const std::string& line)>;

  // Listens at once; Port() is valid after construction.
  explicit ScriptedCoordinator(Script script);
  ~ScriptedCoordinator();

  int Port() const { return port_; }
  // Every line received so far (line ends and carriage returns dropped).
  std::vector<std::string> Lines();
  // Sends bytes on the current connection from outside the script.
  void SendNow(const std::string& bytes);
  // True once the volunteer closed its end (or the script closed).
  bool Closed() const { return closed_.load(); }

 private:
  void Run();

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex conn_mutex_;
  int conn_ = -1;  // the current connection, guarded by conn_mutex_
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A connected, non-blocking socket to the coordinator, as ClientConnect
// hands it to ClientExchange.
int ConnectTo(int port);

// The standard coordinator's answers: "ID=0" gets the new ID, other lines "OK";
// GETWORK hands out the given work lines (signed) and then refuses with "OK"
// and the -985 line; CONFIRM of a line listed in withdrawn gets "REMOVE=";
// END closes.
struct StandardCoordinator {
  int new_id = 17;
  std::vector<std::string> work;
  std::vector<std::string> withdrawn;
  size_t handed_out = 0;
  ScriptReply operator()(const std::string& line);
};
