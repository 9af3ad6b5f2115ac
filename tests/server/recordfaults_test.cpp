// The coordinator's files on a full disk or with an I/O error: the work
// database (claims in place, whole rewrites), the user registry and the logs
// WORKDONE.TXT, ERRORS.LOG and USER%d.LOG keep their old content, the failure
// is shown once per run, and the tables in memory change only with a write
// that succeeded.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "server/handler.h"
#include "server/users.h"
#include "server/workdb.h"
#include "server/writefailures.h"
#include "support/filefaults.h"
#include "support/loglines.h"
#include "support/serverfolder.h"
#include "view/logview.h"

namespace {

std::string Shown(const char* file, int error) {
  return std::string("Server: cannot write ") + file + ": " + strerror(error);
}

using Fault = FileFaultCase;

class RecordFaultTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    ClearFileFaults();
    WriteWorkFile({MakeWork("T-5", 9, {2, 1, 3}), MakeWork("T-6", 9, {3, 2, 1}), MakeWork("U-1", 9, {1, 2})});
    WriteUsersFile({"", ""});
    LoadWorkDatabase();
    ResetLogView();
  }
  void TearDown() override {
    ClearFileFaults();
    ServerFolderTest::TearDown();
  }
};

TEST_F(RecordFaultTest, AClaimThatCannotBeWrittenChangesNothingAndIsShown) {
  for (const Fault& f : kWriteFaults) {
    SCOPED_TRACE(f.error);
    const std::string before = ReadFile(kWorkFile);
    const WorkRecord kept = *WorkAt(0);
    ResetLogView();
    InjectFileFault(f.step, 0, f.error, kWorkFile);
    EXPECT_EQ(TryClaimWork(0, 1, false), Claim::kNotStored);
    EXPECT_EQ(ReadFile(kWorkFile), before);
    EXPECT_EQ(memcmp(WorkAt(0), &kept, sizeof kept), 0);
    EXPECT_EQ(WorkFirstFree(), 0);
    EXPECT_EQ(LogLines(), std::vector<std::string>{Shown(kWorkFile, f.error)});
    EXPECT_EQ(ReadFile(kErrorsLog), Shown(kWorkFile, f.error) + "\r\n");
    EXPECT_TRUE(ClaimWork(0, 1, false));  // the next claim writes the record
    EXPECT_EQ(ReadWorkFile()[0].Owner, 1);
    ReleaseWorkDatabase();
    LoadWorkDatabase();
    EXPECT_EQ(WorkAt(0)->Owner, 1);
    ASSERT_TRUE(SetWorkOwner(0, 0));
    unlink(kErrorsLog);
  }
}

TEST_F(RecordFaultTest, OneLinePerRunOfFailures) {
  InjectFileFault(FileStep::kWrite, 0, ENOSPC, kWorkFile, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TryClaimWork(i, 1, false), Claim::kNotStored);
  EXPECT_EQ(LogLines(), std::vector<std::string>{Shown(kWorkFile, ENOSPC)});
  EXPECT_EQ(ReadFile(kErrorsLog), Shown(kWorkFile, ENOSPC) + "\r\n");
  // A write that succeeds ends the run; the next failure is shown again.
  EXPECT_TRUE(ClaimWork(0, 1, false));
  InjectFileFault(FileStep::kWrite, 0, EIO, kWorkFile);
  EXPECT_EQ(TryClaimWork(1, 1, false), Claim::kNotStored);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{Shown(kWorkFile, ENOSPC), Shown(kWorkFile, EIO)}));
}

TEST_F(RecordFaultTest, AFailedRewriteLeavesTheOldDatabaseWhole) {
  for (const Fault& f : kReplaceFaults) {
    SCOPED_TRACE(f.error);
    ReleaseWorkDatabase();
    WriteWorkFile({MakeWork("T-5", 9, {2, 1, 3}), MakeWork("T-6", 9, {3, 2, 1}), MakeWork("U-1", 9, {1, 2})});
    LoadWorkDatabase();
    const std::string before = ReadFile(kWorkFile);
    ResetLogView();
    InjectFileFault(f.step, 0, f.error, kWorkFile);
    EXPECT_FALSE(LowerFlipCounts(4, "T"));
    EXPECT_EQ(ReadFile(kWorkFile), before);
    EXPECT_NE(access("REVSTACK.BIN.NEW", F_OK), 0);
    EXPECT_EQ(WorkAt(0)->FlipCount, 9);  // unwritten, nothing changed
    EXPECT_EQ(LogLines(), std::vector<std::string>{Shown(kWorkFile, f.error)});
    // The next whole rewrite writes what it changes, with the file's mode.
    EXPECT_TRUE(LowerFlipCounts(3, "U"));
    std::vector<WorkRecord> work = ReadWorkFile();
    ASSERT_EQ(work.size(), 3u);
    EXPECT_EQ(work[0].FlipCount, 9);
    EXPECT_EQ(work[1].FlipCount, 9);
    EXPECT_EQ(work[2].FlipCount, 3);
    EXPECT_EQ(WorkAt(2)->FlipCount, 3);
  }
}

TEST_F(RecordFaultTest, TheRewriteKeepsTheFileMode) {
  ASSERT_EQ(chmod(kWorkFile, 0640), 0);
  LowerFlipCounts(4, "T");
  EXPECT_EQ(ModeOf(kWorkFile), 0640);
  EXPECT_EQ(ReadWorkFile()[0].FlipCount, 4);
}

TEST_F(RecordFaultTest, ARegistrationThatCannotBeWrittenLeavesNoPartOfARecord) {
  for (const Fault& f : kWriteFaults) {
    SCOPED_TRACE(f.error);
    const std::string before = ReadFile(kUsersFile);
    ResetLogView();
    LimitFileWrites(100, kUsersFile);
    InjectFileFault(f.step, 2, f.error, kUsersFile);  // after 200 of the 416 bytes
    const int32_t count = UserCount();
    EXPECT_EQ(NewUser(), -1);  // nobody registered
    ClearFileFaults();
    EXPECT_EQ(UserCount(), count);
    EXPECT_EQ(ReadFile(kUsersFile), before);
    EXPECT_EQ(LogLines(), std::vector<std::string>{Shown(kUsersFile, f.error)});
    // The next registration gets the ID, written whole where it belongs.
    const int32_t id = NewUser();
    EXPECT_EQ(id, count);
    EXPECT_EQ(ReadUsersFile().size(), static_cast<size_t>(id) + 1);
  }
}

TEST_F(RecordFaultTest, ASavedUserThatCannotBeWrittenKeepsTheOldRecord) {
  for (const Fault& f : kWriteFaults) {
    SCOPED_TRACE(f.error);
    const std::string before = ReadFile(kUsersFile);
    ResetLogView();
    InjectFileFault(f.step, 0, f.error, kUsersFile);
    UserRecord changed = *FindUser(1);
    const uint32_t credit = changed.Credit;
    changed.Credit += 7;
    EXPECT_FALSE(StoreUser(1, changed));
    EXPECT_EQ(ReadFile(kUsersFile), before);
    EXPECT_EQ(FindUser(1)->Credit, credit);
    EXPECT_EQ(LogLines(), std::vector<std::string>{Shown(kUsersFile, f.error)});
    EXPECT_TRUE(StoreUser(1, changed));
    EXPECT_EQ(ReadUsersFile()[1].Credit, credit + 7);
    EXPECT_EQ(FindUser(1)->Credit, credit + 7);
  }
}

TEST_F(RecordFaultTest, ARegistryWhosePlaceholderFailsIsNotLeftBehind) {
  ReleaseUsers();
  unlink(kUsersFile);
  InjectFileFault(FileStep::kWrite, 0, ENOSPC, kUsersFile);
  LoadUsers();
  EXPECT_NE(access(kUsersFile, F_OK), 0);
  EXPECT_EQ(NewUser(), -1);  // with the registry unread nobody is registered
  EXPECT_EQ(LogLines(), std::vector<std::string>{Shown(kUsersFile, ENOSPC)});
  LoadUsers();
  EXPECT_EQ(ReadFile(kUsersFile).size(), sizeof(UserRecord));
}

TEST_F(RecordFaultTest, AResultLineThatCannotBeLoggedIsRefusedAndChangesNothing) {
  ASSERT_TRUE(ClaimWork(0, 1, false));
  ASSERT_TRUE(ClaimWork(1, 1, false));
  clock_.wall.fetch_add(10);  // both computed meanwhile
  ASSERT_EQ(RecordResult("0: first (1000 ms)", 1), 0);
  const std::string before = ReadFile(kWorkDoneFile);
  const std::string work = ReadFile(kWorkFile);
  const uint32_t credit = FindUser(1)->Credit;
  for (const Fault& f : kWriteFaults) {
    ResetLogView();
    ResetWriteFailures();
    LimitFileWrites(10, kWorkDoneFile);
    InjectFileFault(f.step, 1, f.error, kWorkDoneFile);
    EXPECT_EQ(RecordResult("1: second (2000 ms)", 1), -982);
    ClearFileFaults();
    EXPECT_EQ(ReadFile(kWorkDoneFile), before);
    EXPECT_EQ(ReadFile(kWorkFile), work);
    EXPECT_EQ(WorkAt(1)->Owner, 1);
    EXPECT_EQ(FindUser(1)->Credit, credit);
    EXPECT_EQ(LogLines(), std::vector<std::string>{Shown(kWorkDoneFile, f.error)});
  }
  // Sent again once the disk takes it, the result is taken.
  EXPECT_EQ(RecordResult("1: second (2000 ms)", 1), 0);
  EXPECT_EQ(WorkAt(1)->Owner, static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(FindUser(1)->Credit, credit + 2);
}

// A loopback pair: the coordinator's end in a client slot, the volunteer's end.
class LogFaultTest : public RecordFaultTest {
 protected:
  void SetUp() override {
    RecordFaultTest::SetUp();
    int server = AcceptPeer(&peer_);
    ASSERT_GE(server, 0);
    ResetClientSlot(&slot_, server, WallTime());
    slot_.Id = 1;
    slot_.UserEntry = 1;
  }
  void TearDown() override {
    if (slot_.Socket >= 0) close(slot_.Socket);
    RecordFaultTest::TearDown();
  }
  // Sends the line and serves the slot cycle by cycle until it answers.
  int Serve(const std::string& line) {
    EXPECT_TRUE(peer_.Send(line));
    int code = 0;
    for (int cycle = 0; cycle < 100 && code == 0; ++cycle) {
      pollfd p{slot_.Socket, POLLIN, 0};
      if (slot_.reader.buffered == 0) poll(&p, 1, 20);
      code = ServeClient(&slot_);
      pollfd answer{peer_.sock, POLLIN, 0};
      if (poll(&answer, 1, 0) > 0) break;
    }
    return code;
  }
  LineClient peer_;
  ClientSlot slot_;
};

TEST_F(LogFaultTest, AUserLogLineThatCannotBeWrittenIsShownAndTheLineStillServed) {
  ASSERT_EQ(Serve("RESULT=0: first (1000 ms)"), 0);
  EXPECT_EQ(peer_.Read(), "OK");
  const std::string before = ReadFile("USER1.LOG");
  ASSERT_EQ(before, "RESULT=0: first (1000 ms)\r\n");
  for (const Fault& f : kWriteFaults) {
    ResetLogView();
    ResetWriteFailures();
    InjectFileFault(f.step, 0, f.error, "USER1.LOG");
    EXPECT_EQ(Serve("RESULT=1: second (1000 ms)"), 0);
    EXPECT_EQ(peer_.Read(), "OK");
    EXPECT_EQ(ReadFile("USER1.LOG"), before);
    EXPECT_EQ(LogLines(), std::vector<std::string>{Shown("USER1.LOG", f.error)});
  }
}

TEST_F(LogFaultTest, AnErrorLineThatCannotBeLoggedIsStillSent) {
  SendError(-988, slot_.Socket);
  EXPECT_EQ(peer_.Read(), "Err=-988 (Unknown work)");
  const std::string before = ReadFile(kErrorsLog);
  ASSERT_EQ(before, "Err=-988 (Unknown work)\r\n");
  for (const Fault& f : kWriteFaults) {
    ResetLogView();
    ResetWriteFailures();
    LimitFileWrites(5, kErrorsLog);
    InjectFileFault(f.step, 1, f.error, kErrorsLog);
    SendError(-987, slot_.Socket);
    ClearFileFaults();
    EXPECT_EQ(peer_.Read(), "Err=-987 (Bad result)");
    EXPECT_EQ(ReadFile(kErrorsLog), before);
    EXPECT_EQ(LogLines(), std::vector<std::string>{Shown(kErrorsLog, f.error)});
  }
}

}  // namespace
