#include "support/serverfolder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "files/linefile.h"
#include "files/results.h"
#include "protocol/signature.h"
#include "server/listener.h"
#include "support/loopback.h"
#include "support/recordingfrontend.h"
#include "view/logview.h"
#include "view/quitting.h"

void ServerFolderTest::SetUp() {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  previous_ = cwd;
  ASSERT_TRUE(folder_.Enter("revstack-server"));
  Quitting.store(0);
  clock_.wall = kStartWall;
  clock_.tick = 1000;
  InstallFakeClock(&clock_);
  ResetLineFiles();
  ResetResults();
  ResetLogView();
  ReleaseWorkDatabase();
  ReleaseUsers();
  StartRecordingUi();
}

void ServerFolderTest::TearDown() {
  StopCoordinator();
  StopRecordingUi();
  ReleaseWorkDatabase();
  ReleaseUsers();
  ResetLineFiles();
  InstallFakeClock(nullptr);
  folder_.Leave();
  if (!previous_.empty()) {
    char cwd[PATH_MAX];
    EXPECT_EQ(getcwd(cwd, sizeof cwd), cwd);
    EXPECT_EQ(previous_, cwd);
  }
}

int ServerFolderTest::StartCoordinator(int cycle_ms) {
  port_ = StartServerOnPort(0, cycle_ms);
  EXPECT_GT(port_, 0);
  return port_;
}

void ServerFolderTest::StopCoordinator() {
  if (port_ > 0) StopServer();
  port_ = -1;
}

void ServerFolderTest::LoadWorkHeldFor(int64_t seconds) {
  clock_.wall.fetch_sub(seconds);
  LoadWorkDatabase();
  clock_.wall.fetch_add(seconds);
}

int ModeOf(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

WorkRecord MakeWork(const std::string& name, int flips, const std::vector<int>& values, int32_t owner,
                    uint32_t claim) {
  WorkRecord rec;
  memset(&rec, 0, sizeof rec);
  rec.ClaimTime = claim;
  rec.Owner = owner;
  for (size_t i = 0; i < values.size() && i < 100; ++i) rec.Permutation[i] = static_cast<uint8_t>(values[i]);
  rec.FlipCount = static_cast<uint8_t>(flips);
  memcpy(rec.ProblemName, name.data(), std::min(name.size(), sizeof rec.ProblemName));
  return rec;
}

void WriteWorkFile(const std::vector<WorkRecord>& records) {
  WriteFile(kWorkFile,
            std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(WorkRecord)));
}

std::vector<WorkRecord> ReadWorkFile() {
  std::string image = ReadFile(kWorkFile);
  std::vector<WorkRecord> out(image.size() / sizeof(WorkRecord));
  if (!out.empty()) memcpy(out.data(), image.data(), out.size() * sizeof(WorkRecord));
  return out;
}

std::vector<UserRecord> ReadUsersFile() {
  std::string image = ReadFile(kUsersFile);
  std::vector<UserRecord> out(image.size() / sizeof(UserRecord));
  if (!out.empty()) memcpy(out.data(), image.data(), out.size() * sizeof(UserRecord));
  return out;
}

void WriteUsersFile(const std::vector<std::string>& passwords) {
  std::vector<UserRecord> users(passwords.size() + 1);
  memset(users.data(), 0, users.size() * sizeof(UserRecord));
  for (size_t i = 0; i < passwords.size(); ++i) {
    snprintf(users[i + 1].Pass, sizeof users[i + 1].Pass, "%s", passwords[i].c_str());
  }
  WriteFile(kUsersFile,
            std::string(reinterpret_cast<const char*>(users.data()), users.size() * sizeof(UserRecord)));
  chmod(kUsersFile, 0600);
}

int AcceptPeer(LineClient* client) {
  int port = 0;
  int listener = ListenLoopback(&port, 1);
  if (listener < 0) return -1;
  int server = client->Connect(port) ? accept4(listener, nullptr, nullptr, SOCK_NONBLOCK) : -1;
  close(listener);
  return server;
}
