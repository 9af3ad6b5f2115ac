#include "files/linefile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/support/workfolder.h"
#include "platform/fileio.h"
#include "support/recordingfrontend.h"

namespace {

using LineFileTest = WorkFolderTest;

std::vector<std::string> Lines(const LineFile* file) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < file->count; ++i) out.emplace_back(file->lines[i]);
  return out;
}

struct LoadCase {
  const char* what;
  // A std::string and not a C string, since one case has a NUL byte in the middle.
  std::string disk;
  std::vector<std::string> lines;
};

TEST_F(LineFileTest, LoadsPiecesAsTheTextReadGivesThem) {
  const std::string long_line(2000, 'x');
  // In the CR case, "a" CR CR LF reads as "a" CR LF and loses one more CR, giving "a"; "b" with
  // three CRs keeps one of them. The NUL case passes its length, 11, because the constructor would
  // otherwise stop at "ab".
  const std::vector<LoadCase> cases = {
      {"CR LF ends", "alpha\r\nbeta\r\n", {"alpha", "beta"}},
      {"LF ends", "alpha\nbeta\n", {"alpha", "beta"}},
      {"no end after the last line", "alpha\r\nbeta", {"alpha", "beta"}},
      {"empty and CR-only lines vanish", "\r\n\nalpha\r\n\r\r\n\n", {"alpha"}},
      // CR LF reads as LF first; then one more CR before the end goes.
      {"one CR before the end is removed", "a\r\r\nb\r\r\r\nc\r", {"a", "b\r", "c"}},
      {"2000 characters make 1022 and 978",
       long_line + "\r\n",
       {std::string(1022, 'x'), std::string(978, 'x')}},
      {"a piece of exactly 1022 then its line end",
       std::string(1022, 'y') + "\r\nz\r\n",
       {std::string(1022, 'y'), "z"}},
      {"text ends at a NUL byte", std::string("ab\0cd\r\nef\r\n", 11), {"ab", "ef"}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one file name, so without this the slot would still hold the lines of the
    // case before.
    ResetLineFiles();
    WriteFile("FLIPWORK.INI", c.disk);
    LineFile* file = GetLineFile("FLIPWORK.INI");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Lines(file), c.lines);
  }
}

TEST_F(LineFileTest, SavesEveryLineWithCrLf) {
  WriteFile("LOG.TXT", "one\ntwo\n\nthree");
  LineFile* file = GetLineFile("LOG.TXT");
  // The empty line was dropped at load, so the save cannot bring it back.
  ASSERT_EQ(SaveLineFile(file), 0);
  EXPECT_EQ(ReadFile("LOG.TXT"), "one\r\ntwo\r\nthree\r\n");
  EXPECT_FALSE(FileExists("LOG.TXT.NEW"));

  // Each index counts in what is left: 0 takes "one", 1 then takes "three", and 0 takes "two".
  RemoveLine(file, 0);
  RemoveLine(file, 1);
  RemoveLine(file, 0);
  EXPECT_EQ(file->count, 0);
  EXPECT_EQ(ReadFile("LOG.TXT"), "");
}

TEST_F(LineFileTest, MissingFileIsEmptyAndNeverLookedForAgain) {
  LineFile* file = GetLineFile("FLIPWORK.INI");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->count, 0);
  EXPECT_FALSE(FileExists("FLIPWORK.INI"));

  // The slot was filled, with nothing, by the first get. A file that appears later is not read,
  // and the next append replaces it with the lines in memory.
  WriteFile("FLIPWORK.INI", "made by hand\r\n");
  EXPECT_EQ(GetLineFile("FLIPWORK.INI"), file);
  EXPECT_EQ(file->count, 0);
  AppendLine("FLIPWORK.INI", "WORK=1");
  EXPECT_EQ(ReadFile("FLIPWORK.INI"), "WORK=1\r\n");
  // The same slot comes back by name, with the change made in between.
  LineFile* again = GetLineFile("FLIPWORK.INI");
  EXPECT_EQ(again, file);
  EXPECT_EQ(Lines(again), std::vector<std::string>{"WORK=1"});
}

// Unlike the duplicate check on lines, the search for a slot tells upper case from lower.
TEST_F(LineFileTest, NamesAreComparedWithCase) {
  LineFile* upper = GetLineFile("LOG.TXT");
  LineFile* lower = GetLineFile("log.txt");
  EXPECT_NE(upper, lower);
}

TEST_F(LineFileTest, AppendDropsCaseBlindDuplicatesWithoutWriting) {
  AppendLine("LOG.TXT", "Result Abc");
  ASSERT_EQ(ReadFile("LOG.TXT"), "Result Abc\r\n");
  // A hand edit shows whether the next append wrote the file.
  WriteFile("LOG.TXT", "hand edit\r\n");
  // The comparison is with "Result Abc" in memory, not with the hand edit on disk.
  AppendLine("LOG.TXT", "RESULT aBC");
  AppendLine("LOG.TXT", "result abc");
  EXPECT_EQ(ReadFile("LOG.TXT"), "hand edit\r\n");
  EXPECT_EQ(GetLineFile("LOG.TXT")->count, 1);

  // A new line rewrites the whole file from memory, so the hand edit is lost.
  AppendLine("LOG.TXT", "Result Abd");
  EXPECT_EQ(ReadFile("LOG.TXT"), "Result Abc\r\nResult Abd\r\n");
}

TEST_F(LineFileTest, RemoveMovesTheFollowingLinesUp) {
  for (const char* line : {"a", "b", "c", "d"}) AppendLine("FLIPWORK.INI", line);
  LineFile* file = GetLineFile("FLIPWORK.INI");
  RemoveLine(file, 1);
  EXPECT_EQ(Lines(file), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(ReadFile("FLIPWORK.INI"), "a\r\nc\r\nd\r\n");
  // Three lines are left, so -1 and 3 are the nearest indexes out of range on either side. The
  // marker text would be gone if either call saved.
  WriteFile("FLIPWORK.INI", "untouched");
  RemoveLine(file, -1);
  RemoveLine(file, 3);
  EXPECT_EQ(ReadFile("FLIPWORK.INI"), "untouched");
  EXPECT_EQ(file->count, 3);
}

TEST_F(LineFileTest, CapacityIsReportedAtLoadAndAtAppend) {
  std::string disk;
  // The loop runs to the capacity inclusive, so it makes 100001 lines, L0 to L100000. The last one
  // does not fit, which leaves L99999 at the end.
  for (int i = 0; i <= kLineFileCapacity; ++i) disk += "L" + std::to_string(i) + "\r\n";
  WriteFile("LOG.TXT", disk);
  LineFile* file = GetLineFile("LOG.TXT");
  ASSERT_EQ(file->count, kLineFileCapacity);
  EXPECT_EQ(std::string(file->lines[kLineFileCapacity - 1]), "L99999");
  const std::string message = "More than 100000 lines in LOG.TXT file\n";
  // The report goes to the screen and to SOLUTION.TXT. The recorded event has no line end, hence
  // the one added for the comparison.
  std::vector<UiEvent> shown = RecordedUiEvents("scroll");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text + "\n", message);
  std::string results = ReadFile("SOLUTION.TXT");
  EXPECT_NE(results.find("More than 100000 lines in LOG.TXT file\r\n"), std::string::npos);

  // The file on disk is only rewritten by a change; the append is refused.
  AppendLine("LOG.TXT", "one more");
  EXPECT_EQ(file->count, kLineFileCapacity);
  // The refused append makes a report of its own, after the one from the load.
  EXPECT_EQ(RecordedUiEvents("scroll").size(), 2u);
  EXPECT_EQ(ReadFile("LOG.TXT"), disk);
}

// Six slots; the program uses three names. A seventh name gets no slot, and
// changes made through it go nowhere.
TEST_F(LineFileTest, SeventhNameGetsNoSlot) {
  const char* names[] = {"A1", "A2", "A3", "A4", "A5", "A6"};
  for (const char* name : names) ASSERT_NE(GetLineFile(name), nullptr);
  EXPECT_EQ(GetLineFile("A7"), nullptr);
  // With no slot to be had, the three changing calls must still return: the append is dropped, the
  // save gives -1 and the removal does nothing.
  AppendLine("A7", "text");
  EXPECT_FALSE(FileExists("A7"));
  EXPECT_EQ(SaveLineFile(nullptr), -1);
  RemoveLine(nullptr, 0);
  EXPECT_NE(GetLineFile("A3"), nullptr);
}

// Short reads give the same lines; a file that cannot be read is a file that
// cannot be changed (never written over with what memory holds) until it
// reads again.
TEST_F(LineFileTest, ShortReadsAndAnUnreadableFile) {
  WriteFile("FLIPWORK.INI", "WORK=1 a\r\nWORK=2 b\rc\r\n\r\nWORK=3\n");
  LimitFileReads(1, "FLIPWORK.INI");
  LineFile* file = GetLineFile("FLIPWORK.INI");
  ClearFileFaults();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->count, 3);
  EXPECT_STREQ(file->lines[0], "WORK=1 a");
  EXPECT_STREQ(file->lines[1], "WORK=2 b\rc");
  EXPECT_STREQ(file->lines[2], "WORK=3");

  ResetLineFiles();
  InjectFileFault(FileStep::kRead, 0, EIO, "FLIPWORK.INI", -1);
  EXPECT_EQ(GetLineFile("FLIPWORK.INI"), nullptr);
  AppendLine("FLIPWORK.INI", "WORK=4");
  EXPECT_EQ(AppendLineQuiet(GetLineFile("FLIPWORK.INI"), "WORK=4"), kAppendNoFile);
  EXPECT_EQ(ReadFile("FLIPWORK.INI"), "WORK=1 a\r\nWORK=2 b\rc\r\n\r\nWORK=3\n");
  // Another file takes a slot meanwhile, and the first still reads later.
  EXPECT_NE(GetLineFile("LOG.TXT"), nullptr);
  ClearFileFaults();
  file = GetLineFile("FLIPWORK.INI");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->count, 3);
  EXPECT_EQ(GetLineFile("FLIPWORK.INI"), file);
}

TEST_F(LineFileTest, OverlongNameGetsNoSlot) {
  // 259 characters is the longest name that gets a slot.
  EXPECT_EQ(GetLineFile(std::string(260, 'N').c_str()), nullptr);
  EXPECT_NE(GetLineFile(std::string(259, 'N').c_str()), nullptr);
}

TEST_F(LineFileTest, NameNotStartingWithALetterIsNeverWritten) {
  LineFile* file = GetLineFile("1BAD");
  ASSERT_NE(file, nullptr);
  AppendLine("1BAD", "x");
  // Only the writing is refused; the slot takes the line in memory as usual.
  EXPECT_EQ(file->count, 1);
  EXPECT_EQ(SaveLineFile(file), -1);
  EXPECT_FALSE(FileExists("1BAD"));
}

TEST_F(LineFileTest, FailedSaveKeepsTheOldContentAndTheNextSaveRepairs) {
  AppendLine("FLIPWORK.INI", "WORK=1");
  // The temporary file cannot be made while a folder holds its name.
  ASSERT_EQ(mkdir("FLIPWORK.INI.NEW", 0700), 0);
  LineFile* file = GetLineFile("FLIPWORK.INI");
  AppendLine("FLIPWORK.INI", "WORK=2");
  // The append that could not be saved still counts in memory, and the file keeps the earlier
  // content whole.
  EXPECT_EQ(file->count, 2);
  EXPECT_LT(SaveLineFile(file), 0);
  EXPECT_EQ(ReadFile("FLIPWORK.INI"), "WORK=1\r\n");
  ASSERT_EQ(rmdir("FLIPWORK.INI.NEW"), 0);
  // A save writes every line in memory, so this one also brings WORK=2 to the disk.
  AppendLine("FLIPWORK.INI", "WORK=3");
  EXPECT_EQ(ReadFile("FLIPWORK.INI"), "WORK=1\r\nWORK=2\r\nWORK=3\r\n");
}

// A file its user may not write keeps its old content: the rewrite through a
// temporary file must not get round the file's own permission. Run as an
// unprivileged user, since the superuser may write any file.
TEST_F(LineFileTest, ReadOnlyFileKeepsItsContent) {
  WriteFile("FLIPWORK.INI", "WORK=1\r\n");
  ASSERT_EQ(chmod("FLIPWORK.INI", 0444), 0);
  ASSERT_EQ(chmod(".", 0777), 0);  // the folder itself stays writable
  // The child gives up root for itself alone; the test process could not take it back afterwards.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because a process that has left root may no longer change it.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    LineFile* file = GetLineFile("FLIPWORK.INI");
    if (file == nullptr || file->count != 1) _exit(3);
    AppendLine("FLIPWORK.INI", "WORK=2");
    if (file->count != 2) _exit(4);
    // The exit code tells which step went wrong: 2 the change of user, 3 the load, 4 the append in
    // memory, 5 a save that went through. _exit ends the child without running the exit handlers
    // it inherited from the test program.
    _exit(SaveLineFile(file) < 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile("FLIPWORK.INI"), "WORK=1\r\n");
  EXPECT_EQ(FileMode("FLIPWORK.INI"), 0444);
  EXPECT_FALSE(FileExists("FLIPWORK.INI.NEW"));
}

TEST_F(LineFileTest, WritableFileInAFolderThatTakesNoNewFileIsRewrittenInPlace) {
  // As another user when the tests run as root: the folder is not theirs,
  // the files are.
  const char* names[] = {"FLIPWORK.INI", "REVSTACK.INI"};
  for (const char* name : names) {
    WriteFile(name, "A=1\r\n");
    ASSERT_EQ(chmod(name, 0600), 0);
    if (getuid() == 0) {
      ASSERT_EQ(chown(name, 65534, 65534), 0);
    }
  }
  // Root passes over permission bits, so as root the folder stays root's own with 0755 and the
  // child becomes a user who cannot create files there. Otherwise the test's own user loses the
  // write permission.
  ASSERT_EQ(chmod(".", getuid() == 0 ? 0755 : 0555), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    for (const char* name : names) {
      AppendLine(name, "B=2");
      AppendLine(name, "C=3");
    }
    // Two appends to each of two files make four saves, but only two messages may show.
    std::vector<UiEvent> shown = RecordedUiEvents("scroll");
    // One telling per file, however many saves.
    if (shown.size() != 2) _exit(3);
    if (shown[0].text != "Cannot create a file beside the FLIPWORK.INI file: it is rewritten in place")
      _exit(4);
    if (shown[1].text != "Cannot create a file beside the REVSTACK.INI file: it is rewritten in place")
      _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Comes before the checks on the child's status, which can leave the test early; nothing in the
  // folder could be deleted while it is read-only.
  ASSERT_EQ(chmod(".", 0777), 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* name : names) {
    EXPECT_EQ(ReadFile(name), "A=1\r\nB=2\r\nC=3\r\n") << name;
    EXPECT_EQ(FileMode(name), 0600) << name;
    EXPECT_FALSE(FileExists((std::string(name) + ".NEW").c_str())) << name;
  }
}

TEST_F(LineFileTest, PasswordFilesArePrivateOthersFollowTheUmask) {
  // With this umask an ordinary new file gets 0666 less 022, which is 0644. The two files with a
  // password line must come out as 0600 all the same.
  mode_t old = umask(022);
  // A stale temporary file from a crash must not pass its mode on.
  WriteFile("REVSTACK.INI.NEW", "old");
  chmod("REVSTACK.INI.NEW", 0644);
  AppendLine("REVSTACK.INI", "Password=x");
  AppendLine("LOG.TXT", "PASSWORD=y");
  AppendLine("FLIPWORK.INI", "WORK=1");
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  umask(old);
  EXPECT_EQ(FileMode("REVSTACK.INI"), 0600);
  EXPECT_EQ(FileMode("LOG.TXT"), 0600);
  EXPECT_EQ(FileMode("FLIPWORK.INI"), 0644);
}

TEST_F(LineFileTest, FreeEmptiesTheSlotsButKeepsTheNames) {
  AppendLine("LOG.TXT", "a");
  LineFile* file = GetLineFile("LOG.TXT");
  FreeLineFiles();
  // The pointer from before the call is still used here: a slot is emptied in place, and its name
  // finds it again.
  EXPECT_EQ(file->count, 0);
  EXPECT_STREQ(file->name, "LOG.TXT");
  EXPECT_EQ(GetLineFile("LOG.TXT"), file);
  EXPECT_EQ(ReadFile("LOG.TXT"), "a\r\n");
}

}  // namespace
