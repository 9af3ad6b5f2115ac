// Writing files: whole writes, replacement through a temporary file, CR LF
// appends and writes in place, each with faults injected through the seam.
#include "platform/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/tempfolder.h"

namespace {

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Enter());
    ClearFileFaults();
  }
  void TearDown() override {
    ClearFileFaults();
    folder_.Leave();
  }
  TempFolder folder_;
};

bool Exists(const char* name) { return access(name, F_OK) == 0; }

int ModeOf(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST_F(FileIoTest, ReplaceWritesTheWholeContent) {
  ASSERT_TRUE(ReplaceFile("A.INI", ".NEW", "one\r\ntwo\r\n", 10, 0600));
  EXPECT_EQ(ReadFile("A.INI"), "one\r\ntwo\r\n");
  EXPECT_FALSE(Exists("A.INI.NEW"));
  EXPECT_EQ(ModeOf("A.INI"), 0600);
  ASSERT_TRUE(ReplaceFile("A.INI", ".NEW", "", 0, 0600));
  EXPECT_EQ(ReadFile("A.INI"), "");
}

TEST_F(FileIoTest, EveryFailedStepKeepsTheOldContentAndRemovesTheTemporary) {
  struct Case {
    FileStep step;
    int error;
  } cases[] = {{FileStep::kWrite, ENOSPC}, {FileStep::kWrite, EIO},  {FileStep::kSync, EIO},
               {FileStep::kSync, ENOSPC},  {FileStep::kRename, EIO}, {FileStep::kRename, EXDEV}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile("B.INI", "old content\r\n"));
    InjectFileFault(c.step, 0, c.error);
    errno = 0;
    EXPECT_FALSE(ReplaceFile("B.INI", ".NEW", "new content\r\n", 13, 0666));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(ReadFile("B.INI"), "old content\r\n");
    EXPECT_FALSE(Exists("B.INI.NEW"));
    // Each fault fires once: the next replacement goes through.
    EXPECT_TRUE(ReplaceFile("B.INI", ".NEW", "new content\r\n", 13, 0666));
    EXPECT_EQ(ReadFile("B.INI"), "new content\r\n");
  }
}

TEST_F(FileIoTest, PiecesAfterAFailedWriteAreRefused) {
  ASSERT_TRUE(WriteFile("C.INI", "old"));
  LimitFileWrites(2);
  InjectFileFault(FileStep::kWrite, 1, ENOSPC);  // the second call of the first piece
  FileReplacement out;
  ASSERT_TRUE(out.Open("C.INI", ".NEW", 0666));
  EXPECT_FALSE(out.Write("abcd", 4));
  EXPECT_FALSE(out.Write("ef", 2));
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(ReadFile("C.INI"), "old");
  EXPECT_FALSE(Exists("C.INI.NEW"));
}

TEST_F(FileIoTest, AReplacementDroppedWithoutCommitLeavesNothing) {
  ASSERT_TRUE(WriteFile("D.INI", "old"));
  {
    FileReplacement out;
    ASSERT_TRUE(out.Open("D.INI", ".NEW", 0666));
    ASSERT_TRUE(out.Write("new", 3));
  }
  EXPECT_EQ(ReadFile("D.INI"), "old");
  EXPECT_FALSE(Exists("D.INI.NEW"));
}

TEST_F(FileIoTest, ShortAndInterruptedWritesGoOn) {
  LimitFileWrites(3);
  InjectFileFault(FileStep::kWrite, 1, EINTR, "", 2);
  ASSERT_TRUE(ReplaceFile("E.INI", ".NEW", "0123456789", 10, 0666));
  EXPECT_EQ(ReadFile("E.INI"), "0123456789");
  InjectFileFault(FileStep::kWrite, 0, EINTR);
  ASSERT_TRUE(AppendCrLf("E.LOG", "a\nb\n", 0666));
  EXPECT_EQ(ReadFile("E.LOG"), "a\r\nb\r\n");
}

TEST_F(FileIoTest, ExactModeTightensALeftTemporary) {
  ASSERT_TRUE(WriteFile("F.INI.NEW", "left by a crash"));
  ASSERT_EQ(chmod("F.INI.NEW", 0644), 0);
  ASSERT_TRUE(ReplaceFile("F.INI", ".NEW", "secret", 6, 0600, true));
  EXPECT_EQ(ModeOf("F.INI"), 0600);
  EXPECT_EQ(ReadFile("F.INI"), "secret");
}

TEST_F(FileIoTest, TheTemporaryIsNeverFollowedThroughALink) {
  ASSERT_TRUE(WriteFile("target", "untouched"));
  ASSERT_EQ(symlink("target", "G.INI.NEW"), 0);
  EXPECT_FALSE(ReplaceFile("G.INI", ".NEW", "x", 1, 0666));
  EXPECT_EQ(ReadFile("target"), "untouched");
  EXPECT_FALSE(Exists("G.INI"));
}

TEST_F(FileIoTest, FaultsCountMatchingCallsOnly) {
  // The second write on a path holding "LOG" fails; other files pass by.
  InjectFileFault(FileStep::kWrite, 1, EIO, "LOG");
  EXPECT_TRUE(AppendCrLf("ONE.LOG", "1\n", 0666));
  EXPECT_TRUE(AppendCrLf("OTHER.TXT", "x\n", 0666));
  EXPECT_TRUE(ReplaceFile("Q.INI", ".NEW", "q", 1, 0666));
  EXPECT_FALSE(AppendCrLf("TWO.LOG", "2\n", 0666));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(AppendCrLf("TWO.LOG", "3\n", 0666));
  EXPECT_EQ(ReadFile("TWO.LOG"), "3\r\n");

  // A lasting fault holds until cleared.
  InjectFileFault(FileStep::kWrite, 0, ENOSPC, "FULL", -1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(AppendCrLf("FULL.LOG", "x\n", 0666));
  ClearFileFaults();
  EXPECT_TRUE(AppendCrLf("FULL.LOG", "x\n", 0666));
  EXPECT_EQ(ReadFile("FULL.LOG"), "x\r\n");

  // Error 0 arms nothing.
  InjectFileFault(FileStep::kWrite, 0, 0);
  EXPECT_TRUE(AppendCrLf("ZERO.LOG", "z\n", 0666));
}

TEST_F(FileIoTest, AFailedAppendLeavesNoHalfLine) {
  bool opened = false;
  ASSERT_TRUE(AppendCrLf("H.LOG", "first\n", 0666, &opened));
  EXPECT_TRUE(opened);
  for (int error : {ENOSPC, EIO}) {
    LimitFileWrites(4);
    InjectFileFault(FileStep::kWrite, 1, error);  // after four bytes went out
    EXPECT_FALSE(AppendCrLf("H.LOG", "second line\n", 0666, &opened));
    EXPECT_TRUE(opened);
    EXPECT_EQ(errno, error);
    EXPECT_EQ(ReadFile("H.LOG"), "first\r\n");
    ClearFileFaults();
  }
  EXPECT_TRUE(AppendCrLf("H.LOG", "third\n", 0666));
  EXPECT_EQ(ReadFile("H.LOG"), "first\r\nthird\r\n");
  ASSERT_EQ(mkdir("DIR.LOG", 0700), 0);
  EXPECT_FALSE(AppendCrLf("DIR.LOG", "x\n", 0666, &opened));
  EXPECT_FALSE(opened);
}

TEST_F(FileIoTest, WritesInPlaceKeepTheRestAndNeverCreate) {
  ASSERT_TRUE(WriteFile("R.BIN", "AAAAAAAAAAAA"));
  ASSERT_TRUE(WriteFileAt("R.BIN", "bbbb", 4, 4));
  EXPECT_EQ(ReadFile("R.BIN"), "AAAAbbbbAAAA");
  LimitFileWrites(1);
  ASSERT_TRUE(WriteFileAt("R.BIN", "cc", 2, 10));
  EXPECT_EQ(ReadFile("R.BIN"), "AAAAbbbbAAcc");
  ClearFileFaults();
  InjectFileFault(FileStep::kWrite, 0, EIO, "R.BIN");
  EXPECT_FALSE(WriteFileAt("R.BIN", "dddd", 4, 0));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(ReadFile("R.BIN"), "AAAAbbbbAAcc");
  EXPECT_FALSE(WriteFileAt("MISSING.BIN", "x", 1, 0));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(Exists("MISSING.BIN"));
}

TEST_F(FileIoTest, WholeWritesToADescriptor) {
  int fd = open("W.TXT", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  LimitFileWrites(5);
  EXPECT_TRUE(WriteAllBytes(fd, "hello, world", 12));
  ClearFileFaults();
  InjectFileFault(FileStep::kWrite, 0, ENOSPC);
  EXPECT_FALSE(WriteAllBytes(fd, "more", 4));
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
  EXPECT_EQ(ReadFile("W.TXT"), "hello, world");
  EXPECT_FALSE(WriteAllBytes(-1, "x", 1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
