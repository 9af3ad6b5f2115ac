// The checkpoint file: what is written reads back, and a file that was cut,
// edited or is not in its form reads as damaged, never as a point.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/checkpoint.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/support/workfolder.h"
#include "platform/fileio.h"
#include "protocol/signature.h"
#include "support/recordingfrontend.h"
#include "view/logview.h"

namespace {

const char kLine[] = "WORK=1234,T-5,6,2,1,4,3,5";

SearchPoint Point() {
  SearchPoint p{};
  p.depth = 3;
  p.flips[0] = 3;
  p.flips[1] = 1;
  p.flips[2] = 2;
  p.FlipLimit = 6;
  p.NodeCount = 18446744073709551000ull;
  p.SolutionCount = 2;
  p.milliseconds = 4294967295u;
  return p;
}

class CheckpointFileTest : public WorkFolderTest {
 protected:
  void TearDown() override {
    ClearFileFaults();
    WorkFolderTest::TearDown();
  }
  // As a new run of the program reads it: from disk.
  CheckpointState Reload(std::string* line, SearchPoint* point) {
    ResetLineFiles();
    return LoadCheckpoint(line, point);
  }
};

TEST_F(CheckpointFileTest, WrittenPointReadsBackFromDisk) {
  SaveCheckpoint(kLine, Point());
  const std::string text = ReadFile(kCheckpointFile);
  EXPECT_EQ(text.rfind("WORK=1234,T-5,6,2,1,4,3,5\r\nNodes=18446744073709551000\r\nFlipLimit=6\r\n"
                       "Solutions=2\r\nMilliseconds=4294967295\r\nPath=3 1 2\r\nSignature=",
                       0),
            0u);
  EXPECT_EQ(text.size(), text.find("Signature=") + 20);
  std::string line;
  SearchPoint p{};
  ASSERT_EQ(Reload(&line, &p), CheckpointState::kFound);
  SearchPoint want = Point();
  EXPECT_EQ(line, kLine);
  EXPECT_EQ(p.depth, want.depth);
  EXPECT_EQ(std::vector<int32_t>(p.flips, p.flips + 3), std::vector<int32_t>(want.flips, want.flips + 3));
  EXPECT_EQ(p.FlipLimit, want.FlipLimit);
  EXPECT_EQ(p.NodeCount, want.NodeCount);
  EXPECT_EQ(p.SolutionCount, want.SolutionCount);
  EXPECT_EQ(p.milliseconds, want.milliseconds);
  // The memory copy is the master within a run.
  ASSERT_EQ(LoadCheckpoint(&line, &p), CheckpointState::kFound);
}

// Short reads give the same point; a file that cannot be read is no
// checkpoint, is never written over while it cannot be read, and is said so
// once.
TEST_F(CheckpointFileTest, ShortReadsAndAnUnreadableFile) {
  SaveCheckpoint(kLine, Point());
  const std::string text = ReadFile(kCheckpointFile);
  std::string line;
  SearchPoint p{};
  LimitFileReads(3, kCheckpointFile);
  ASSERT_EQ(Reload(&line, &p), CheckpointState::kFound);
  EXPECT_EQ(line, kLine);
  EXPECT_EQ(p.NodeCount, Point().NodeCount);
  ClearFileFaults();

  InjectFileFault(FileStep::kRead, 0, EIO, kCheckpointFile, -1);
  StartRecordingUi();
  EXPECT_EQ(Reload(&line, &p), CheckpointState::kNone);
  EXPECT_EQ(LoadCheckpoint(&line, &p), CheckpointState::kNone);
  SearchPoint other = Point();
  other.NodeCount = 5;
  SaveCheckpoint(kLine, other);
  EXPECT_EQ(ReadFile(kCheckpointFile), text);
  int told = 0;
  for (const UiEvent& e : RecordedUiEvents()) {
    if (e.text == "Cannot read the CHECKPOINT.TXT file: Input/output error") ++told;
  }
  EXPECT_EQ(told, 1);
  ClearFileFaults();
  ASSERT_EQ(LoadCheckpoint(&line, &p), CheckpointState::kFound);
  EXPECT_EQ(p.NodeCount, Point().NodeCount);
}

TEST_F(CheckpointFileTest, NoFileIsNoCheckpointAndRemovalTakesTheFile) {
  std::string line;
  SearchPoint p{};
  EXPECT_EQ(Reload(&line, &p), CheckpointState::kNone);
  SaveCheckpoint(kLine, Point());
  RemoveCheckpoint();
  EXPECT_FALSE(FileExists(kCheckpointFile));
  EXPECT_EQ(LoadCheckpoint(&line, &p), CheckpointState::kNone);
  EXPECT_EQ(Reload(&line, &p), CheckpointState::kNone);
}

// Cut after each byte: only a cut within the last line end keeps every line
// whole, and reads as the whole file.
TEST_F(CheckpointFileTest, AFileCutAtAnyByteIsDamaged) {
  SaveCheckpoint(kLine, Point());
  const std::string whole = ReadFile(kCheckpointFile);
  ASSERT_GT(whole.size(), 100u);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    ASSERT_TRUE(WriteFile(kCheckpointFile, whole.substr(0, cut)));
    std::string line;
    SearchPoint p{};
    CheckpointState want = cut + 2 >= whole.size() ? CheckpointState::kFound : CheckpointState::kDamaged;
    EXPECT_EQ(Reload(&line, &p), want) << cut;
  }
}

TEST_F(CheckpointFileTest, EditedOrMalformedFilesAreDamaged) {
  SaveCheckpoint(kLine, Point());
  const std::string whole = ReadFile(kCheckpointFile);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = whole;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::string signature = whole.substr(whole.find("Signature="), 18);
  const std::string cases[] = {
      replaced("Nodes=18446744073709551000", "Nodes=18446744073709551001"),  // a digit changed
      replaced("Path=3 1 2", "Path=3 1 4"),
      replaced("WORK=1234", "WORK=1235"),
      replaced("Solutions=2", "solutions=2"),
      replaced(signature, "Signature=00000000"),
      replaced(signature, signature.substr(0, 17)),  // seven digits
      replaced("\r\nPath=3 1 2", ""),                // a line left out
      whole + "Extra=1\r\n",
      std::string(whole.size(), 'x'),
      "\r\n\r\n",
  };
  for (const std::string& text : cases) {
    ASSERT_TRUE(WriteFile(kCheckpointFile, text));
    std::string line;
    SearchPoint p{};
    EXPECT_EQ(Reload(&line, &p), CheckpointState::kDamaged) << text;
  }
}

// Lines whose signature is right but whose values are out of range or not
// digits are refused all the same.
TEST_F(CheckpointFileTest, SignedButMalformedValuesAreDamaged) {
  struct Case {
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"Nodes=18446744073709551000", "Nodes=18446744073709551616"},  // 2^64
      {"Nodes=18446744073709551000", "Nodes="},
      {"Nodes=18446744073709551000", "Nodes=-1"},
      {"FlipLimit=6", "FlipLimit=152"},
      {"Solutions=2", "Solutions=2 "},
      {"Milliseconds=4294967295", "Milliseconds=4294967296"},
      {"Path=3 1 2", "Path="},
      {"Path=3 1 2", "Path=3  1 2"},
      {"Path=3 1 2", "Path=3 1 101"},
      {"Path=3 1 2", "Path=3 1 0"},
      {"Path=3 1 2", "Path=3 1 0002"},
  };
  for (const Case& c : cases) {
    // Written as the program writes, then the one line changed and signed anew.
    SaveCheckpoint(kLine, Point());
    LineFile* file = GetLineFile(kCheckpointFile);
    ASSERT_NE(file, nullptr);
    std::string text;
    for (int i = 0; i < 6; ++i) {
      std::string l = file->lines[i];
      if (l == c.from) l = c.to;
      text += l + "\r\n";
    }
    char signature[40];
    snprintf(signature, sizeof signature, "Signature=%08X\r\n", LineChecksum(text.data(), text.size()));
    ASSERT_TRUE(WriteFile(kCheckpointFile, text + signature));
    std::string line;
    SearchPoint p{};
    EXPECT_EQ(Reload(&line, &p), CheckpointState::kDamaged) << c.to;
  }
}

TEST_F(CheckpointFileTest, AUnitLeavingTheQueueTakesItsCheckpointOnly) {
  SetQueueCalls([] {}, [] {});
  QueueAdd(kLine);
  QueueAdd("WORK=5,abc,4");
  SaveCheckpoint(kLine, Point());
  QueueRemove(1);  // another unit
  EXPECT_TRUE(FileExists(kCheckpointFile));
  ForgetCheckpointOf("work=1234,t-5,6,2,1,4,3,5");  // the queue's comparison
  EXPECT_FALSE(FileExists(kCheckpointFile));
  SaveCheckpoint(kLine, Point());
  QueueRemove(0);  // withdrawn by the coordinator
  EXPECT_FALSE(FileExists(kCheckpointFile));
  QueueAdd(kLine);
  SaveCheckpoint(kLine, Point());
  EXPECT_TRUE(QueueRemoveLine(kLine));  // done
  EXPECT_FALSE(FileExists(kCheckpointFile));
  SetQueueCalls(nullptr, nullptr);
}

// A full disk or an I/O error while a checkpoint is written: the file on
// disk keeps the point before, no temporary is left, the failure is shown
// once for a run of them, and the next save that goes through writes the
// latest point.
TEST_F(CheckpointFileTest, AFailedWriteKeepsTheEarlierPointAndIsShown) {
  struct Fault {
    FileStep step;
    int error;
  };
  const Fault faults[] = {
      {FileStep::kWrite, ENOSPC}, {FileStep::kWrite, EIO}, {FileStep::kSync, EIO}, {FileStep::kRename, EIO}};
  SearchPoint earlier = Point();
  SearchPoint later = Point();
  later.NodeCount += 1000;
  later.flips[2] = 4;
  for (const Fault& f : faults) {
    SCOPED_TRACE("errno " + std::to_string(f.error));
    ResetLineFiles();
    ResetLogView();
    SaveCheckpoint(kLine, earlier);
    const std::string before = ReadFile(kCheckpointFile);
    InjectFileFault(f.step, 0, f.error, kCheckpointFile, 2);
    SaveCheckpoint(kLine, later);
    SaveCheckpoint(kLine, later);
    EXPECT_EQ(ReadFile(kCheckpointFile), before);
    EXPECT_FALSE(FileExists(std::string(kCheckpointFile) + ".NEW"));
    int shown = 0;
    const std::string message = std::string("Cannot write the CHECKPOINT.TXT file: ") + strerror(f.error);
    for (int slot = kLogSlots - 1; slot >= 1; --slot) {
      char text[kLogSlotSize];
      LogCopyLine(slot, text, sizeof text);
      shown += message == text ? 1 : 0;
    }
    EXPECT_EQ(shown, 1);
    // Within the run the latest point holds; a new run finds the earlier one.
    std::string line;
    SearchPoint p{};
    ASSERT_EQ(LoadCheckpoint(&line, &p), CheckpointState::kFound);
    EXPECT_EQ(p.NodeCount, later.NodeCount);
    ASSERT_EQ(Reload(&line, &p), CheckpointState::kFound);
    EXPECT_EQ(p.NodeCount, earlier.NodeCount);
    SaveCheckpoint(kLine, later);
    ASSERT_EQ(Reload(&line, &p), CheckpointState::kFound);
    EXPECT_EQ(p.NodeCount, later.NodeCount);
    EXPECT_EQ(p.flips[2], 4);
    RemoveCheckpoint();
  }
}

}  // namespace
