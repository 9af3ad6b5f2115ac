// What the coordinator cannot store it does not acknowledge: a registration,
// a claim, a confirmation, a result and a credit that meet a full disk or an
// I/O error are answered "Err=-982 (Server error)" over a real connection,
// with the files and tables as they were. A completion and its credit become
// durable together: a failed write or a kill at any step of the sequence
// credits the summary exactly once after the volunteer sends it again.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "server/handler.h"
#include "server/users.h"
#include "server/workdb.h"
#include "server/writefailures.h"
#include "support/filefaults.h"
#include "support/recordingfrontend.h"
#include "support/serverfolder.h"
#include "support/smallfs.h"
#include "view/logview.h"

namespace {

const std::string kServerErrorLine = "Err=-982 (Server error)";

std::vector<WorkRecord> Units() {
  std::vector<WorkRecord> out;
  for (int i = 0; i < 4; ++i) out.push_back(MakeWork("F-" + std::to_string(i), 6, {2, 1, 4, 3, 5}));
  return out;
}

std::string Work(int i) { return "WORK=" + std::to_string(i) + ",F-" + std::to_string(i) + ",6,2,1,4,3,5"; }
std::string SignedLine(const std::string& text) {
  std::string s = Signed(text);
  s.pop_back();
  return s;
}

bool Shown(const std::string& file, int error) {
  const std::string line = "Server: cannot write " + file + ": " + strerror(error);
  for (const UiEvent& e : RecordedUiEvents()) {
    if (e.text == line) return true;
  }
  return false;
}

using Fault = FileFaultCase;
const auto& kFaults = kWriteFaults;

// One conversation whose last line meets the fault.
struct StoreCase {
  const char* name;
  std::vector<std::string> before;  // lines answered normally first
  std::string line;                 // the line whose write fails
  const char* file;                 // the file that fails
};

class StoreFaultTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    ClearFileFaults();
  }
  void TearDown() override {
    ClearFileFaults();
    ServerFolderTest::TearDown();
  }
};

TEST_F(StoreFaultTest, WhatCannotBeStoredIsAnsweredServerErrorAndChangesNothing) {
  const StoreCase cases[] = {
      {"registration", {}, "ID=0", kUsersFile},
      {"claim", {"ID=1"}, "GETWORK", kWorkFile},
      {"confirmation", {"ID=1"}, SignedLine("CONFIRM=" + Work(1)), kWorkFile},
      {"result line", {"ID=1"}, "RESULT=1: done (4000 ms)", kWorkDoneFile},
      {"credit", {"ID=1"}, "RESULT=1: done (4000 ms)", kUsersFile},
      {"completion", {"ID=1"}, "RESULT=1: done (4000 ms)", kWorkFile},
      {"journal", {"ID=1"}, "RESULT=1: done (4000 ms)", kCreditJournal},
      {"profile", {"ID=1"}, "TEAM=Team", kUsersFile},
  };
  for (const StoreCase& c : cases) {
    for (const Fault& f : kFaults) {
      SCOPED_TRACE(std::string(c.name) + " " + strerror(f.error));
      std::vector<WorkRecord> units = Units();
      units[1].Owner = 1;  // held by user 1
      units[1].ClaimTime = Packed(2026, 6, 15);
      WriteWorkFile(units);
      WriteUsersFile({""});
      unlink(kWorkDoneFile);
      unlink(kErrorsLog);
      ClearRecordedUiEvents();
      StartCoordinator();
      LineClient v;
      ASSERT_TRUE(v.Connect(port_));
      for (const std::string& line : c.before) {
        ASSERT_TRUE(v.Send(line));
        ASSERT_EQ(v.Read(), "OK");
      }
      const std::string work = ReadFile(kWorkFile), users = ReadFile(kUsersFile);
      const std::string done = ReadFile(kWorkDoneFile);
      InjectFileFault(f.step, 0, f.error, c.file, -1);
      ASSERT_TRUE(v.Send(c.line));
      EXPECT_EQ(v.Read(), kServerErrorLine);
      EXPECT_TRUE(v.ClosedWithin());
      StopCoordinator();
      ClearFileFaults();
      // A result line that reached WORKDONE.TXT before a later write failed
      // stays there; the resend repeats it.
      if (std::string(c.file) == kWorkDoneFile) {
        EXPECT_EQ(ReadFile(kWorkDoneFile), done);
      }
      EXPECT_EQ(ReadFile(kWorkFile), work);
      EXPECT_EQ(ReadFile(kUsersFile), users);
      EXPECT_NE(access(kCreditJournal, F_OK), 0);
      EXPECT_TRUE(Shown(c.file, f.error));
      EXPECT_NE(ReadFile(kErrorsLog).find(std::string("Server: cannot write ") + c.file), std::string::npos);
      EXPECT_NE(ReadFile(kErrorsLog).find(kServerErrorLine), std::string::npos);
    }
  }
}

// A record file on a full disk: the real thing, where the tests may mount one.
TEST_F(StoreFaultTest, RegistrationsOnAFullDiskGetNoIdWithoutItsRecord) {
  SmallFileSystem fs;
  std::string why;
  if (!fs.MountHere("full", "64k", &why)) GTEST_SKIP() << why;
  WriteWorkFile(Units());
  WriteUsersFile({""});
  fs.Fill();
  StartCoordinator();
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    LineClient v;
    ASSERT_TRUE(v.Connect(port_));
    ASSERT_TRUE(v.Send("ID=0"));
    std::string reply = v.Read();
    // Records fit in what the file system still has until they do not; no
    // ID is ever handed out without its record.
    if (reply == kServerErrorLine) {
      ++refused;
    } else {
      ASSERT_EQ(reply.rfind("ID=", 0), 0u) << reply;
      EXPECT_EQ(ReadUsersFile().size(), static_cast<size_t>(std::stoi(reply.substr(3))) + 1);
    }
  }
  StopCoordinator();
  EXPECT_GT(refused, 0);
}

// A coordinator on a read-only folder without USERS.DAT registers nobody:
// every "ID=0" is refused, and the log says why once.
TEST_F(StoreFaultTest, RegistrationsInAReadOnlyFolderAreRefusedAndTheLogSaysWhy) {
  SmallFileSystem fs;
  std::string why;
  if (!fs.MountHere("ro", "64k", &why)) GTEST_SKIP() << why;
  WriteWorkFile(Units());
  ASSERT_TRUE(fs.MakeReadOnly());
  StartCoordinator();
  for (int i = 0; i < 3; ++i) {
    LineClient v;
    ASSERT_TRUE(v.Connect(port_));
    ASSERT_TRUE(v.Send("ID=0"));
    EXPECT_EQ(v.Read(), kServerErrorLine);
  }
  StopCoordinator();
  EXPECT_TRUE(Shown(kUsersFile, EROFS));
}

// The done-and-credit sequence, called directly.
class CreditSequenceTest : public StoreFaultTest {
 protected:
  void SetUp() override {
    StoreFaultTest::SetUp();
    Prepare();
  }
  // Unit 1 held by user 1, loaded, no journal.
  void Prepare() {
    ReleaseWorkDatabase();
    ReleaseUsers();
    ClearFileFaults();
    unlink(kCreditJournal);
    std::vector<WorkRecord> units = Units();
    units[1].Owner = 1;
    units[1].ClaimTime = Packed(2026, 6, 15);
    WriteWorkFile(units);
    WriteUsersFile({""});
    LoadWorkHeldFor(3600);
    credit_ = FindUser(1)->Credit;
  }
  void Restart() {
    ReleaseWorkDatabase();
    ReleaseUsers();
    LoadWorkHeldFor(3600);
  }
  // The summary meets a failed credit, and so does putting the owner word
  // back: the journal stays behind.
  void FailCreditAndItsUndo() {
    InjectFileFault(FileStep::kWrite, 0, ENOSPC, kUsersFile);
    InjectFileFault(FileStep::kWrite, 1, EIO, kWorkFile);
    EXPECT_EQ(RecordResult(kSummary, 1), -982);
    ClearFileFaults();
  }
  // The summary sent again after a failure or a kill: the unit ends done by
  // user 1 and the 4 seconds are credited exactly once, in memory and on file.
  void ExpectCreditedOnceAfterResend() {
    EXPECT_EQ(RecordResult(kSummary, 1), 0);
    const int32_t done_by1 = static_cast<int32_t>(0x80000001u);
    EXPECT_EQ(WorkAt(1)->Owner, done_by1);
    EXPECT_EQ(FindUser(1)->Credit, credit_ + 4);
    Restart();
    EXPECT_EQ(WorkAt(1)->Owner, done_by1);
    EXPECT_EQ(ReadWorkFile()[1].Owner, done_by1);
    EXPECT_EQ(FindUser(1)->Credit, credit_ + 4);
    EXPECT_EQ(ReadUsersFile()[1].Credit, credit_ + 4);
    EXPECT_NE(access(kCreditJournal, F_OK), 0);
  }
  static constexpr const char* kSummary = "1: done (4000 ms)";
  uint32_t credit_ = 0;
};

TEST_F(CreditSequenceTest, AFailedWriteAtAnyStepChangesNothing) {
  struct Point {
    const char* file;
    FileStep step;
  };
  const Point points[] = {
      {kCreditJournal, FileStep::kWrite},  {kCreditJournal, FileStep::kSync},
      {kCreditJournal, FileStep::kRename}, {kWorkFile, FileStep::kWrite},
      {kUsersFile, FileStep::kWrite},
  };
  for (const Point& p : points) {
    for (const Fault& f : {Fault{p.step, ENOSPC}, Fault{p.step, EIO}}) {
      SCOPED_TRACE(std::string(p.file) + " step " + std::to_string(static_cast<int>(p.step)) + " " +
                   strerror(f.error));
      Prepare();
      const std::string work = ReadFile(kWorkFile), users = ReadFile(kUsersFile);
      InjectFileFault(f.step, 0, f.error, p.file);
      EXPECT_EQ(RecordResult(kSummary, 1), -982);
      ClearFileFaults();
      EXPECT_EQ(WorkAt(1)->Owner, 1);
      EXPECT_EQ(FindUser(1)->Credit, credit_);
      EXPECT_EQ(ReadFile(kWorkFile), work);
      EXPECT_EQ(ReadFile(kUsersFile), users);
      EXPECT_NE(access(kCreditJournal, F_OK), 0);
      Restart();
      EXPECT_EQ(WorkAt(1)->Owner, 1);
      ExpectCreditedOnceAfterResend();
    }
  }
}

TEST_F(CreditSequenceTest, AJournalThatCouldNotBeUndoneIsFinishedAtTheNextStart) {
  FailCreditAndItsUndo();
  EXPECT_EQ(WorkAt(1)->Owner, 1);  // the table is unchanged
  EXPECT_EQ(access(kCreditJournal, F_OK), 0);
  Restart();
  EXPECT_EQ(FindUser(1)->Credit, credit_ + 4);
  ExpectCreditedOnceAfterResend();
}

TEST_F(CreditSequenceTest, AJournalBehindLaterWorkChangesNothing) {
  // A journal whose user has earned more since is not replayed over it.
  FailCreditAndItsUndo();
  const std::string journal = ReadFile(kCreditJournal);
  ASSERT_FALSE(journal.empty());
  ExpectCreditedOnceAfterResend();
  UserRecord later = *FindUser(1);
  later.Credit += 100;
  ASSERT_TRUE(StoreUser(1, later));
  WriteFile(kCreditJournal, journal);
  Restart();
  EXPECT_EQ(FindUser(1)->Credit, credit_ + 104);
  EXPECT_NE(access(kCreditJournal, F_OK), 0);
}

// A journal naming a unit the table does not have applies nothing and says
// so; it is kept for the operator to look at.
TEST_F(CreditSequenceTest, AJournalNamingNoUnitIsToldAndKept) {
  FailCreditAndItsUndo();
  std::string journal = ReadFile(kCreditJournal);
  ASSERT_GE(journal.size(), 8u);
  for (int32_t unit : {999999, -7}) {
    SCOPED_TRACE(unit);
    const uint32_t bits = static_cast<uint32_t>(unit);
    for (int b = 0; b < 4; ++b) journal[4 + static_cast<size_t>(b)] = static_cast<char>(bits >> (8 * b));
    WriteFile(kCreditJournal, journal);
    ClearRecordedUiEvents();
    Restart();
    EXPECT_EQ(ReadFile(kCreditJournal), journal);
    EXPECT_EQ(FindUser(1)->Credit, credit_);
    bool told = false, finished = false;
    for (const UiEvent& e : RecordedUiEvents()) {
      told = told || e.text == "Server: CREDIT.JNL names no unit of the work table (unit " +
                                   std::to_string(unit) + "); left as it is";
      finished = finished || e.text.find("finished from CREDIT.JNL") != std::string::npos;
    }
    EXPECT_TRUE(told);
    EXPECT_FALSE(finished);
  }
}

int g_kill_at = -1;
void KillAtStep(int step) {
  if (step == g_kill_at) raise(SIGKILL);
}

TEST_F(CreditSequenceTest, AKillAtAnyStepCreditsOnce) {
  for (int step = 0; step <= 4; ++step) {
    SCOPED_TRACE(step);
    Prepare();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_kill_at = step;
      SetCreditStepHook(KillAtStep);
      RecordResult(kSummary, 1);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    Restart();
    ExpectCreditedOnceAfterResend();
  }
}

}  // namespace
