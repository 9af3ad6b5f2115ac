// Runs under ThreadSanitizer.
// The coordinator under abuse on loopback: random bytes, oversized lines,
// half-open and abandoned connections and more clients than slots, all at
// once. It keeps serving, a well-behaved volunteer still completes its
// conversation, and the record files stay whole.
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/listener.h"
#include "support/serverfolder.h"

namespace {

using RobustnessTest = ServerFolderTest;

TEST_F(RobustnessTest, KeepsServingWhateverClientsSend) {
  std::vector<WorkRecord> units;
  for (int i = 0; i < 40; ++i) units.push_back(MakeWork("R-" + std::to_string(i), 7, {3, 1, 2}));
  WriteWorkFile(units);
  WriteUsersFile({"alpha", "beta"});
  const std::string users_before = ReadFile(kUsersFile);
  StartCoordinator(1);

  std::vector<std::thread> attackers;
  // Random bytes, sometimes with line ends among them.
  for (int t = 0; t < 8; ++t) {
    attackers.emplace_back([this, t] {
      std::mt19937 gen(static_cast<uint32_t>(t + 1));
      for (int round = 0; round < 4; ++round) {
        LineClient c;
        if (!c.Connect(port_)) continue;
        std::string junk(6000, '\0');
        for (char& ch : junk) ch = static_cast<char>(gen());
        c.SendRaw(junk);
        c.Read(100);
      }
    });
  }
  // Oversized lines, and a line that never ends.
  attackers.emplace_back([this] {
    for (int round = 0; round < 6; ++round) {
      LineClient c;
      if (!c.Connect(port_)) continue;
      c.SendRaw("ID=1\n" + std::string(20000, round % 2 ? 'A' : '\r'));
      c.Read(200);
      c.Read(200);
    }
  });
  // Half-open: the sending side is shut after part of a line.
  attackers.emplace_back([this] {
    for (int round = 0; round < 10; ++round) {
      LineClient c;
      if (!c.Connect(port_)) continue;
      c.SendRaw("ID=2\nPASS=bet");
      shutdown(c.sock, SHUT_WR);
      c.Read(100);
    }
  });
  // More clients than slots at once, each abandoned without a word.
  std::vector<std::unique_ptr<LineClient>> crowd;
  for (int i = 0; i < kClientSlots + 30; ++i) {
    crowd.push_back(std::make_unique<LineClient>());
    crowd.back()->Connect(port_);
  }
  for (std::thread& t : attackers) t.join();
  // The silent crowd holds the slots its address may have until its silence
  // limit strikes; the rest of it waits. A volunteer from another address is
  // served all the same.
  SleepMs(300);
  clock_.wall = kStartWall + 130;
  LineClient volunteer;
  ASSERT_TRUE(volunteer.ConnectFrom(port_, "127.0.0.2"));
  const std::pair<std::string, std::string> lines[] = {
      {"ID=1", "OK"},
      {"PASS=alpha", "OK"},
      {"INFO=0", "OK"},
      {"USER=careful", "OK"},
      {"MAIL=careful@example.org", "OK"},
      {"TEAM=steady", "OK"},
      {"GETWORK", ""},
      {"RESULT=0: 1 solutions found in 3 nodes (2500 ms)", "OK"},
  };
  for (const auto& [send, want] : lines) {
    SCOPED_TRACE(send);
    // The unit takes its time: a summary earns no more than since it was handed.
    if (send.rfind("RESULT=", 0) == 0) clock_.wall.fetch_add(5);
    ASSERT_TRUE(volunteer.Send(send));
    std::string got = volunteer.Read(10000);
    if (want.empty()) {
      EXPECT_EQ(got.rfind("WORK=", 0), 0u) << got;
    } else {
      EXPECT_EQ(got, want);
    }
  }
  ASSERT_TRUE(volunteer.Send("END"));
  EXPECT_TRUE(volunteer.ClosedWithin());
  crowd.clear();
  StopCoordinator();

  // Both record files load, with nothing lost.
  const std::string work = ReadFile(kWorkFile);
  EXPECT_EQ(work.size(), units.size() * sizeof(WorkRecord));
  std::vector<WorkRecord> after = ReadWorkFile();
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(std::string(after[i].ProblemName), std::string(units[i].ProblemName));
    EXPECT_EQ(memcmp(after[i].Permutation, units[i].Permutation, 100), 0);
  }
  const std::string users = ReadFile(kUsersFile);
  ASSERT_EQ(users.size() % sizeof(UserRecord), 0u);
  std::vector<UserRecord> records = ReadUsersFile();
  ASSERT_GE(records.size(), 3u);
  EXPECT_STREQ(records[1].Pass, "alpha");
  EXPECT_STREQ(records[2].Pass, "beta");
  EXPECT_STREQ(records[1].User, "careful");
  EXPECT_EQ(records[1].Credit, 3u);
  EXPECT_EQ(memcmp(users.data() + 2 * sizeof(UserRecord), users_before.data() + 2 * sizeof(UserRecord),
                   sizeof(UserRecord)),
            0);
}

}  // namespace
