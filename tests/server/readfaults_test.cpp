// Read faults on the coordinator's record files, injected through the file
// layer's seam (root reads every file, so permissions cannot stand in for
// them): an I/O error leaves the file as it is and says so; short reads give
// the same tables as whole ones.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "server/users.h"
#include "server/workdb.h"
#include "support/recordingfrontend.h"
#include "support/serverfolder.h"

namespace {

bool Shown(const std::string& text) {
  for (const UiEvent& e : RecordedUiEvents()) {
    if ((e.kind == "scroll" || e.kind == "refresh") && e.text.find(text) != std::string::npos) return true;
  }
  return false;
}

class ReadFaultTest : public ServerFolderTest {
 protected:
  void TearDown() override {
    ClearFileFaults();
    ServerFolderTest::TearDown();
  }
  void Prepare() {
    std::vector<WorkRecord> work;
    for (int i = 0; i < 40; ++i)
      work.push_back(MakeWork("F-" + std::to_string(i), 9 + i % 3, {2, 1, 4, 3, 5}));
    work[7].Owner = 2;
    WriteWorkFile(work);
    WriteUsersFile({"alpha", "beta"});
  }
};

TEST_F(ReadFaultTest, ShortReadsGiveTheSameTables) {
  Prepare();
  const std::vector<WorkRecord> work = ReadWorkFile();
  // Reads of 7 and of 100 bytes: no record arrives in one piece.
  for (size_t most : {size_t{7}, size_t{100}}) {
    SCOPED_TRACE(most);
    LimitFileReads(most);
    LoadWorkDatabase();
    ClearFileFaults();
    ASSERT_TRUE(WorkDatabaseLoaded());
    ASSERT_EQ(WorkCount(), static_cast<int32_t>(work.size()));
    for (int32_t i = 0; i < WorkCount(); ++i) EXPECT_EQ(memcmp(WorkAt(i), &work[i], sizeof work[i]), 0) << i;
    EXPECT_EQ(UserCount(), 3);
    ASSERT_NE(FindUser(2), nullptr);
    EXPECT_STREQ(FindUser(2)->Pass, "beta");
  }
}

TEST_F(ReadFaultTest, AnUnreadableWorkFileServesNothingAndIsLeftAsItIs) {
  Prepare();
  const std::vector<WorkRecord> work = ReadWorkFile();
  for (int skip : {0, 3}) {  // the first read, and one in the middle of the file
    SCOPED_TRACE(skip);
    ClearRecordedUiEvents();
    LimitFileReads(512, "REVSTACK.BIN");
    InjectFileFault(FileStep::kRead, skip, EIO, "REVSTACK.BIN");
    LoadWorkDatabase();
    ClearFileFaults();
    EXPECT_FALSE(WorkDatabaseLoaded());
    EXPECT_TRUE(Shown("Bad database file"));
    EXPECT_EQ(ReadWorkFile().size(), work.size());
  }
  LoadWorkDatabase();
  EXPECT_TRUE(WorkDatabaseLoaded());
}

TEST_F(ReadFaultTest, AnUnreadableRegistryRegistersNobodyAndIsNeverReplaced) {
  Prepare();
  const std::vector<UserRecord> users = ReadUsersFile();
  InjectFileFault(FileStep::kRead, 0, EIO, "USERS.DAT");
  LoadWorkDatabase();
  ClearFileFaults();
  EXPECT_TRUE(Shown("Server: cannot read USERS.DAT: Input/output error; nobody can register"));
  EXPECT_EQ(NewUser(), -1);
  ASSERT_EQ(ReadUsersFile().size(), users.size());
  EXPECT_EQ(memcmp(ReadUsersFile().data(), users.data(), users.size() * sizeof users[0]), 0);
}

}  // namespace
