// A fresh temporary working folder for each coordinator test, with the
// coordinator's and the local files' state reset, the recording user interface
// installed and a fake wall clock; plus record-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "server/users.h"
#include "server/workdb.h"
#include "support/lineclient.h"
#include "support/packedtime.h"
#include "support/signedline.h"
#include "support/tempfolder.h"

// 2026-06-15 12:00:00 UTC, the fake clock's start.
inline constexpr int64_t kStartWall = 1781524800;

class ServerFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the real listener on an ephemeral loopback port with a short cycle.
  int StartCoordinator(int cycle_ms = 2);
  void StopCoordinator();
  // Loads the work database as if `seconds` ago: the units the file gives to
  // users count as held that long, and their summaries may earn as much.
  void LoadWorkHeldFor(int64_t seconds);

  FakeClock clock_;
  TempFolder folder_;
  std::string previous_;
  int port_ = -1;
};

int ModeOf(const std::string& name);

// A record with the values given, the name and the flip count; owner 0.
WorkRecord MakeWork(const std::string& name, int flips, const std::vector<int>& values, int32_t owner = 0,
                    uint32_t claim = 0);
void WriteWorkFile(const std::vector<WorkRecord>& records);
std::vector<WorkRecord> ReadWorkFile();
std::vector<UserRecord> ReadUsersFile();
// USERS.DAT with the placeholder and users with the given passwords.
void WriteUsersFile(const std::vector<std::string>& passwords);

// Connects the client to a fresh loopback listener: the accepted end,
// non-blocking as the listener hands it to a client slot, or -1.
int AcceptPeer(LineClient* client);
