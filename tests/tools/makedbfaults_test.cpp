// make-db on a full disk or with an I/O error: an existing database keeps its
// records (also when it cannot be read), a new one is not left half written,
// and the command fails saying why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "server/workdb.h"
#include "support/filefaults.h"
#include "support/tempfolder.h"
#include "tools/commands.h"

namespace {

class MakeDbFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Enter("revstack-makedb"));
    ClearFileFaults();
  }
  void TearDown() override {
    ClearFileFaults();
    folder_.Leave();
  }
  int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return MakeDbCommand(static_cast<int>(args.size()), argv.data());
  }
  TempFolder folder_;
};

TEST_F(MakeDbFaultTest, AFailedWriteSyncOrRenameKeepsTheOldDatabase) {
  ASSERT_EQ(Run({"--perms", "3", "4", "P3"}), 0);
  const std::string before = ReadFile(kWorkFile);
  ASSERT_EQ(before.size(), 6u * sizeof(WorkRecord));
  for (const FileFaultCase& f : kReplaceFaults) {
    InjectFileFault(f.step, 0, f.error, kWorkFile);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"--append", "--perms", "4", "5", "P4"}), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("make-db: cannot write REVSTACK.BIN: ") + strerror(f.error)),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadFile(kWorkFile), before);
    EXPECT_NE(access("REVSTACK.BIN.tmp", F_OK), 0);
  }
  ASSERT_EQ(Run({"--append", "--perms", "4", "5", "P4"}), 0);
  EXPECT_EQ(ReadFile(kWorkFile).size(), (6u + 24u) * sizeof(WorkRecord));
}

// --append reads the records already there first: one it cannot read is
// never rewritten with fewer of them; short reads lose none.
TEST_F(MakeDbFaultTest, ADatabaseThatCannotBeReadIsNeverRewrittenWithFewerRecords) {
  ASSERT_EQ(Run({"--perms", "3", "4", "P3"}), 0);
  const std::string before = ReadFile(kWorkFile);
  LimitFileReads(100, kWorkFile);  // the half of the second record comes only on the next read
  InjectFileFault(FileStep::kRead, 2, EIO, kWorkFile);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run({"--append", "--perms", "4", "5", "P4"}), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("make-db: cannot read REVSTACK.BIN: Input/output error"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(kWorkFile), before);
  ClearFileFaults();
  LimitFileReads(100, kWorkFile);
  ASSERT_EQ(Run({"--append", "--perms", "4", "5", "P4"}), 0);
  const std::string after = ReadFile(kWorkFile);
  ASSERT_EQ(after.size(), (6u + 24u) * sizeof(WorkRecord));
  EXPECT_EQ(after.substr(0, before.size()), before);
}

TEST_F(MakeDbFaultTest, ANewDatabaseThatFailsIsNotThere) {
  InjectFileFault(FileStep::kSync, 0, ENOSPC);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run({"--perms", "3", "4", "P3"}), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(access(kWorkFile, F_OK), 0);
  EXPECT_NE(access("REVSTACK.BIN.tmp", F_OK), 0);
}

}  // namespace
