// The one-copy lock on its own: held, acquired, knocked on and freed, and
// out of reach of other users.
#include "platform/instancelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "support/locknames.h"
#include "support/tempfolder.h"

namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActivationDelay(0);
    ASSERT_TRUE(folder_.Enter());
  }
  void TearDown() override {
    CloseInstanceLock();
    SetActivationDelay(750);
  }
  TempFolder folder_;
};

TEST_F(InstanceLockTest, HeldAcquiredKnockedAndFreed) {
  int other = HoldFolderLock();
  ASSERT_GE(other, 0);
  EXPECT_EQ(CreateInstanceLock(), kLockHeld);
  EXPECT_EQ(InstanceLockFd(), -1);
  EXPECT_EQ(AcceptInstanceRequests(), 0);
  close(other);

  ASSERT_EQ(CreateInstanceLock(), kLockAcquired);
  EXPECT_GE(InstanceLockFd(), 0);
  EXPECT_EQ(CreateInstanceLock(), kLockAcquired);  // already ours
  EXPECT_EQ(HoldFolderLock(), -1);
  EXPECT_EQ(AcceptInstanceRequests(), 0);  // nothing pending, and no wait
  EXPECT_TRUE(ActivateFirstCopy());
  EXPECT_TRUE(ActivateFirstCopy());
  EXPECT_EQ(AcceptInstanceRequests(), 2);
  EXPECT_EQ(AcceptInstanceRequests(), 0);
  struct stat st;
  ASSERT_EQ(stat(kLockFile, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(kKnockSocket, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  CloseInstanceLock();
  EXPECT_EQ(InstanceLockFd(), -1);
  EXPECT_FALSE(ActivateFirstCopy());
  int again = HoldFolderLock();
  EXPECT_GE(again, 0);
  close(again);
}

// A copy killed with its lock leaves its socket file; the lock is free again
// and the next copy makes the socket anew.
TEST_F(InstanceLockTest, AKilledHolderLeavesNothingThatStopsTheNextCopy) {
  pid_t child = fork();
  if (child == 0) _exit(CreateInstanceLock() == kLockAcquired ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(access(kKnockSocket, F_OK), 0);  // left behind
  EXPECT_FALSE(ActivateFirstCopy());
  ASSERT_EQ(CreateInstanceLock(), kLockAcquired);
  EXPECT_TRUE(ActivateFirstCopy());
  EXPECT_EQ(AcceptInstanceRequests(), 1);
}

// The lock of a folder cannot be taken by another user: not by binding a
// name, not with a lock file or a link of their own in the folder.
TEST_F(InstanceLockTest, AnotherUserCannotHoldTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // In a folder others may enter, another user cannot hold the lock, with a
  // lock file there or without.
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0755), 0);
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "lock file present" : "no lock file yet");
    if (present) {
      ASSERT_EQ(CreateInstanceLock(), kLockAcquired);
      CloseInstanceLock();
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t other = fork();
    if (other == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      CreateInstanceLock();
      HoldFolderLock();
      static_cast<void>(write(ready[1], "x", 1) == 1);
      pause();
      _exit(0);
    }
    char x = 0;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(CreateInstanceLock(), kLockAcquired);
    EXPECT_EQ(HoldFolderLock(), -1);  // and it is a real lock
    CloseInstanceLock();
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
  }

  // A lock file or a link that another user put in the folder is refused,
  // never used.
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    unlink(kLockFile);
    if (link) {
      ASSERT_EQ(symlink("elsewhere", kLockFile), 0);
    } else {
      ASSERT_EQ(close(open(kLockFile, O_CREAT | O_WRONLY, 0666)), 0);
    }
    ASSERT_EQ(lchown(kLockFile, 65534, 65534), 0);
    EXPECT_EQ(CreateInstanceLock(), kLockFailed);
    EXPECT_NE(InstanceLockError(), 0);
    EXPECT_EQ(InstanceLockFd(), -1);
  }
  unlink(kLockFile);
  EXPECT_EQ(CreateInstanceLock(), kLockAcquired);
}

}  // namespace
