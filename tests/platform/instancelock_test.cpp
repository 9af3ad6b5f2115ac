// The one-copy lock on its own: held, acquired, knocked on and freed.
#include "platform/instancelock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "support/locknames.h"

namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActivationDelay(0);
    key_ = static_cast<int32_t>(getpid()) * 7919 + 13;
  }
  void TearDown() override {
    CloseInstanceLock();
    SetActivationDelay(750);
  }
  int32_t key_ = 0;
};

TEST_F(InstanceLockTest, LockNameIsTheKeyInDecimal) {
  char name[32];
  InstanceLockName(-123456, name, sizeof name);
  EXPECT_STREQ(name, "TRI -123456");
  InstanceLockName(0, name, sizeof name);
  EXPECT_STREQ(name, "TRI 0");
}

TEST_F(InstanceLockTest, HeldAcquiredKnockedAndFreed) {
  int other = HoldLockName(key_);
  ASSERT_GE(other, 0);
  EXPECT_EQ(CreateInstanceLock(key_), kLockHeld);
  EXPECT_EQ(InstanceLockFd(), -1);
  EXPECT_EQ(AcceptInstanceRequests(), 0);
  close(other);

  ASSERT_EQ(CreateInstanceLock(key_), kLockAcquired);
  EXPECT_GE(InstanceLockFd(), 0);
  EXPECT_EQ(CreateInstanceLock(key_), kLockAcquired);  // already ours
  EXPECT_EQ(HoldLockName(key_), -1);
  EXPECT_EQ(AcceptInstanceRequests(), 0);  // nothing pending, and no wait
  EXPECT_TRUE(ActivateFirstCopy(key_));
  EXPECT_TRUE(ActivateFirstCopy(key_));
  EXPECT_EQ(AcceptInstanceRequests(), 2);
  EXPECT_EQ(AcceptInstanceRequests(), 0);

  CloseInstanceLock();
  EXPECT_EQ(InstanceLockFd(), -1);
  EXPECT_FALSE(ActivateFirstCopy(key_));
  int again = HoldLockName(key_);
  EXPECT_GE(again, 0);
  close(again);
}

}  // namespace
