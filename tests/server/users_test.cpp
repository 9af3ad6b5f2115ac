// The user registry: creation of USERS.DAT, registration, saving in place.
#include "server/users.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/serverfolder.h"
#include "util/fields.h"

namespace {

using UsersTest = ServerFolderTest;

TEST_F(UsersTest, FirstStartCreatesThePlaceholderPrivately) {
  LoadUsers();
  EXPECT_EQ(UserCount(), 1);
  EXPECT_EQ(ReadFile(kUsersFile), std::string(416, '\0'));
  EXPECT_EQ(ModeOf(kUsersFile), 0600);
  EXPECT_EQ(FindUser(0), nullptr);

  EXPECT_EQ(NewUser(), 1);
  EXPECT_EQ(ReadFile(kUsersFile).size(), 832u);
  std::vector<UserRecord> file = ReadUsersFile();
  EXPECT_EQ(file[1].Created, Packed(2026, 6, 15));
  EXPECT_EQ(file[1].Updated, 0u);
  EXPECT_EQ(file[1].Credit, 0u);
  ASSERT_NE(FindUser(1), nullptr);
  EXPECT_EQ(FindUser(2), nullptr);
  EXPECT_EQ(FindUser(-1), nullptr);
}

TEST_F(UsersTest, PartialRecordIsIgnoredAndNeverShiftsANewOne) {
  WriteFile(kUsersFile, std::string(1000, '\0'));
  LoadUsers();
  EXPECT_EQ(UserCount(), 2);
  EXPECT_EQ(NewUser(), 2);
  FindUser(2)->Credit = 77;
  SaveUser(2);
  LoadUsers();
  ASSERT_EQ(UserCount(), 3);
  EXPECT_EQ(FindUser(2)->Credit, 77u);
}

TEST_F(UsersTest, EmptyFileGetsNoPlaceholder) {
  WriteFile(kUsersFile, "");
  LoadUsers();
  EXPECT_EQ(UserCount(), 0);
  EXPECT_EQ(NewUser(), 0);
  EXPECT_EQ(FindUser(0), nullptr);
}

TEST_F(UsersTest, SaveStampsAndWritesOneRecordInPlace) {
  LoadUsers();
  NewUser();
  NewUser();
  clock_.wall = EpochOf(2026, 7, 1, 8);
  CopyField(FindUser(2)->Team, sizeof FindUser(2)->Team, std::string(200, 't').c_str());
  SaveUser(2);
  SaveUser(3);  // no such user: nothing
  SaveUser(0);
  std::vector<UserRecord> file = ReadUsersFile();
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[2].Updated, Packed(2026, 7, 1, 8));
  EXPECT_EQ(std::string(file[2].Team), std::string(127, 't'));
  EXPECT_EQ(file[1].Updated, 0u);
  EXPECT_EQ(file[0].Updated, 0u);
}

TEST_F(UsersTest, UnreadableFileIsNeverReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteFile(kUsersFile, std::string(832, 'x'));
  chmod(kUsersFile, 0200);
  LoadUsers();
  EXPECT_EQ(UserCount(), 0);
  chmod(kUsersFile, 0600);
  EXPECT_EQ(ReadFile(kUsersFile), std::string(832, 'x'));
}

TEST_F(UsersTest, RegistryThatFailedToLoadWritesNothing) {
  ASSERT_EQ(mkdir(kUsersFile, 0700), 0);  // opens, but cannot be read
  LoadUsers();
  EXPECT_EQ(UserCount(), 0);
  // The file's users are unknown, so no ID may be handed out: ID 1 may well
  // belong to a volunteer in the file. Every registration fails.
  EXPECT_EQ(NewUser(), -1);
  EXPECT_EQ(NewUser(), -1);
  EXPECT_EQ(UserCount(), 0);
  EXPECT_EQ(FindUser(1), nullptr);
  SaveUser(1);
  struct stat st;
  ASSERT_EQ(stat(kUsersFile, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  rmdir(kUsersFile);
}

}  // namespace
