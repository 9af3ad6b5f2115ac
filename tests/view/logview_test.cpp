// Runs under ThreadSanitizer.
#include "view/logview.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/recordingfrontend.h"
#include "view/quitting.h"

namespace {

class LogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Quitting.store(0);
    ResetLogView();
    StartRecordingUi();
  }
  void TearDown() override {
    StopRecordingUi();
    Quitting.store(0);
    ResetLogView();
  }
};

std::string Slot(int k) {
  char line[kLogSlotSize];
  LogCopyLine(k, line, sizeof line);
  return line;
}

// One print: whether LogOverwrite is set just before it, and the text.
struct Print {
  bool overwrite;
  std::string text;
};

struct StoreCase {
  const char* what;
  std::vector<Print> prints;
  std::string current;             // slot 0
  std::vector<std::string> lines;  // slots 1, 2, ... (the rest empty)
};

TEST_F(LogViewTest, AppendAndOverwriteModes) {
  const std::string long_text(300, 'z');
  const std::vector<StoreCase> cases = {
      {"newest line at the bottom", {{false, "A\n"}, {false, "B\n"}}, "", {"B", "A"}},
      {"a text without a newline is completed by the next", {{false, "X"}, {false, "Y\n"}}, "", {"XY"}},
      {"an unfinished text stays in slot 0", {{false, "done\npart"}}, "part", {"done"}},
      {"a line keeps 255 characters", {{false, long_text + "\n"}}, "", {std::string(255, 'z')}},
      {"progress replaced by progress",
       {{false, "unit\n"}, {false, "progress 1\n"}, {true, "progress 2\n"}},
       "",
       {"progress 2", "unit"}},
      {"a result line replaces a progress line",
       {{false, "progress 1\n"}, {true, "Solution found\n"}, {false, "next\n"}},
       "",
       {"next", "Solution found"}},
      {"two characters over five change only the first two",
       {{false, "hello\n"}, {true, "ab"}},
       "",
       {"abllo"}},
      {"overwrite with two lines leaves the last",
       {{false, "first\n"}, {false, "progress\n"}, {true, "one\ntwo\n"}},
       "",
       {"two", "first"}},
      {"overwrite leaves slot 0 alone", {{false, "old\npending"}, {true, "new\n"}}, "pending", {"new"}},
      {"overwrite keeps 255 characters",
       {{false, "x\n"}, {true, long_text + "\n"}},
       "",
       {std::string(255, 'z')}},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetLogView();
    for (const Print& p : c.prints) {
      if (p.overwrite) LogOverwrite.store(1);
      LogPrint(p.text.c_str());
      EXPECT_EQ(LogOverwrite.load(), 0);
    }
    EXPECT_EQ(Slot(0), c.current);
    for (int k = 1; k < kLogSlots; ++k) {
      std::string want = k - 1 < static_cast<int>(c.lines.size()) ? c.lines[k - 1] : "";
      EXPECT_EQ(Slot(k), want) << "slot " << k;
    }
  }
}

TEST_F(LogViewTest, KeepsTheLast47Lines) {
  for (int i = 1; i <= 60; ++i) LogPrint(("line " + std::to_string(i) + "\n").c_str());
  EXPECT_EQ(Slot(1), "line 60");
  EXPECT_EQ(Slot(47), "line 14");
  EXPECT_EQ(Slot(0), "");
  EXPECT_EQ(Slot(48), "");
  EXPECT_EQ(Slot(-1), "");
}

TEST_F(LogViewTest, NotifiesOncePerCallAfterTheStoreChanged) {
  LogPrint("one\ntwo\n");
  LogOverwrite.store(1);
  LogPrint("three\n");
  LogPrint("partial");
  std::vector<UiEvent> events = RecordedUiEvents();
  std::vector<std::string> kinds;
  for (const UiEvent& e : events) kinds.push_back(e.kind + ":" + e.text);
  EXPECT_EQ(kinds, (std::vector<std::string>{"update:", "scroll:two", "update:", "refresh:three",
                                             "update:", "scroll:three"}));
}

// The notification is made outside the store's lock: a front end that prints
// while it handles one (as the GUI thread may) must not deadlock.
TEST_F(LogViewTest, HandlerMayPrintAndReadTheStore) {
  bool printed = false;
  SetLogNotifyHook([&printed](int) {
    if (printed) return;
    printed = true;
    LogPrint("from the handler\n");
  });
  LogPrint("from a thread\n");
  EXPECT_EQ(Slot(1), "from the handler");
  EXPECT_EQ(Slot(2), "from a thread");
}

TEST_F(LogViewTest, EachCompletedAndEachReplacedLineIsHandedOverOnce) {
  const Print prints[] = {
      {false, "A\n"},         {false, "B\nC\n"}, {false, "par"}, {false, "tial\n"}, {true, "progress 1\n"},
      {true, "progress 2\n"}, {false, "D\n"},    {false, "D\n"}, {true, "x\ny\n"},
  };
  for (const Print& p : prints) {
    if (p.overwrite) LogOverwrite.store(1);
    LogPrint(p.text.c_str());
  }
  std::vector<std::pair<std::string, std::string>> got;
  for (const UiEvent& e : RecordedLogLines()) got.emplace_back(e.kind, e.text);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"scroll", "A"},
                                                                   {"scroll", "B"},
                                                                   {"scroll", "C"},
                                                                   {"scroll", "partial"},
                                                                   {"refresh", "progress 1"},
                                                                   {"refresh", "progress 2"},
                                                                   {"scroll", "D"},
                                                                   {"scroll", "D"},
                                                                   {"refresh", "y"}}));
}

TEST_F(LogViewTest, LinesOfManyThreadsAreHandedOverInTheStoresOrder) {
  // More lines than the store holds, all alike: each is handed over once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) LogPrint((std::to_string(t) + " C:OK\n").c_str());
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<UiEvent> lines = RecordedLogLines();
  ASSERT_EQ(lines.size(), 2000u);
  int last[4] = {0, 0, 0, 0};
  for (const UiEvent& e : lines) {
    ASSERT_EQ(e.kind, "scroll");
    int t = e.text[0] - '0';
    ASSERT_TRUE(t >= 0 && t < 4) << e.text;
    ++last[t];
  }
  for (int n : last) EXPECT_EQ(n, 500);
  EXPECT_EQ(Slot(1), lines.back().text);
}

TEST_F(LogViewTest, NothingOnceQuitting) {
  LogPrint("before\n");
  ClearRecordedUiEvents();
  Quitting.store(1);
  LogPrint("after\n");
  LogOverwrite.store(1);
  LogPrint("over\n");
  EXPECT_EQ(Slot(1), "before");
  EXPECT_EQ(Slot(2), "");
  EXPECT_TRUE(RecordedUiEvents().empty());
}

TEST_F(LogViewTest, NoFrontEndInstalledIsFine) {
  StopRecordingUi();
  LogPrint("quiet\n");
  EXPECT_EQ(Slot(1), "quiet");
}

TEST_F(LogViewTest, LinesOfManyThreadsDoNotInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string line = std::string(40, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < kLines; ++i) LogPrint(line.c_str());
    });
  }
  std::thread painter([] {
    for (int i = 0; i < 200; ++i) Slot(1 + i % 47);
  });
  for (std::thread& th : threads) th.join();
  painter.join();
  for (int k = 1; k < kLogSlots; ++k) {
    std::string line = Slot(k);
    ASSERT_EQ(line.size(), 40u) << k;
    EXPECT_EQ(line, std::string(40, line[0])) << k;
  }
  EXPECT_EQ(RecordedUiEvents("scroll").size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace

// A whole copy is never torn by a print in between: each snapshot holds
// consecutive lines newest first, and its count says how many were completed.
TEST_F(LogViewTest, WholeStoreCopiesAreConsistentWhilePrinting) {
  StopRecordingUi();
  constexpr int kLines = 3000;
  std::thread printer([] {
    for (int i = 1; i <= kLines; ++i) LogPrint(("line " + std::to_string(i) + "\n").c_str());
  });
  uint64_t last = 0;
  for (int round = 0; round < 400; ++round) {
    LogSnapshot snap;
    LogCopyStore(&snap);
    EXPECT_GE(snap.completed, last);
    last = snap.completed;
    for (int slot = 1; slot < kLogSlots && static_cast<uint64_t>(slot) <= snap.completed; ++slot) {
      ASSERT_EQ(std::string(snap.slots[slot]), "line " + std::to_string(snap.completed - slot + 1))
          << "slot " << slot << " of a copy after " << snap.completed << " lines";
    }
  }
  printer.join();
  LogSnapshot snap;
  LogCopyStore(&snap);
  EXPECT_EQ(snap.completed, static_cast<uint64_t>(kLines));
  EXPECT_STREQ(snap.slots[1], "line 3000");
  EXPECT_STREQ(snap.slots[0], "");
}

TEST_F(LogViewTest, AnOverwriteCompletesNoLine) {
  LogPrint("first\n");
  LogOverwrite.store(1);
  LogPrint("second\n");
  LogSnapshot snap;
  LogCopyStore(&snap);
  EXPECT_EQ(snap.completed, 1u);
  EXPECT_STREQ(snap.slots[1], "second");
}
