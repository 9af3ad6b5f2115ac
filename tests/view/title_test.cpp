// Runs under ThreadSanitizer.
#include "view/title.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/recordingfrontend.h"
#include "view/frontend.h"
#include "view/quitting.h"

namespace {

// Whether the worker computes, as the callers of the title state pass it.
std::atomic<bool> g_computing{false};

class TitleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Quitting.store(0);
    g_computing.store(false);
    ResetTitle();
    StartRecordingUi();
  }
  void TearDown() override {
    StopRecordingUi();
    ResetTitle();
    g_computing.store(false);
    Quitting.store(0);
  }
};

ShellView View() {
  ShellView view;
  GetShellView(&view);
  return view;
}

std::vector<std::string> Kinds() {
  std::vector<std::string> out;
  for (const UiEvent& e : RecordedUiEvents()) out.push_back(e.kind);
  return out;
}

TEST_F(TitleTest, StartsAsTheWindowIsCreated) {
  ShellView view = View();
  EXPECT_EQ(view.title, "Revstack 1.0");
  EXPECT_EQ(view.run_number, 32773);
  EXPECT_EQ(view.run_text, "C&ontinue\tCtrl+O");
  EXPECT_FALSE(view.tray_shown);
  EXPECT_EQ(view.window_icon, kIconRunning);
}

TEST_F(TitleTest, TitleAndTipWithTheTrayOn) {
  TrayIcon.store(1);
  TrayAdd(g_computing);
  const std::string name(60, 'P');
  g_computing.store(true);
  SetTitleText(name.c_str(), g_computing);
  ShellView view = View();
  EXPECT_EQ(view.title, "Revstack 1.0 - " + name);
  EXPECT_TRUE(view.tray_shown);
  EXPECT_EQ(view.tray_icon, kIconRunning);
  // The tip keeps the title's first 63 characters: 15 before the name, 48 of it.
  EXPECT_EQ(view.tray_tip, "Revstack 1.0 - " + name.substr(0, 48));
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"icon", "tray-add", "icon", "tray-modify", "title"}));
  std::vector<UiEvent> tray = RecordedUiEvents("tray-modify");
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0].number, kIconRunning);
  EXPECT_EQ(tray[0].text.size(), 63u);
  EXPECT_EQ(RecordedUiEvents("title")[0].text, "Revstack 1.0 - " + name);
}

TEST_F(TitleTest, TrayOffLeavesTrayAndWindowIconAlone) {
  g_computing.store(true);
  SetRunCommand(1, g_computing);
  SetTitleText("P5", g_computing);
  TrayModify(g_computing);
  g_computing.store(false);
  SetRunCommand(0, g_computing);
  ShellView view = View();
  EXPECT_EQ(view.title, "Revstack 1.0 - IDLE");
  EXPECT_EQ(view.run_number, 32773);
  EXPECT_FALSE(view.tray_shown);
  EXPECT_EQ(view.window_icon, kIconRunning);
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"run", "title", "run", "title"}));
}

TEST_F(TitleTest, RunCommandCycle) {
  struct Step {
    int state;
    int number;
    const char* text;
    size_t run_events;  // relabels so far
  };
  const Step steps[] = {
      {2, 32773, "C&ontinue\tCtrl+O", 0},                                      // Stopping needs the Stop item
      {1, 32774, "Stop\tESC", 1},         {1, 32774, "Stop\tESC", 1},          // no Continue item: nothing
      {2, 32774, "Stopping\tESC", 2},     {7, 32774, "Stopping\tESC", 2},      // unknown state
      {0, 32773, "C&ontinue\tCtrl+O", 3}, {0, 32773, "C&ontinue\tCtrl+O", 3},  // still sets the title
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.state);
    SetRunCommand(s.state, g_computing);
    ShellView view = View();
    EXPECT_EQ(view.run_number, s.number);
    EXPECT_EQ(view.run_text, s.text);
    EXPECT_EQ(RecordedUiEvents("run").size(), s.run_events);
  }
  std::vector<UiEvent> titles = RecordedUiEvents("title");
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[1].text, "Revstack 1.0 - IDLE");
  std::vector<UiEvent> runs = RecordedUiEvents("run");
  EXPECT_EQ(runs[2].number, 32773);
  EXPECT_EQ(runs[2].text, "C&ontinue\tCtrl+O");
}

TEST_F(TitleTest, TrayMomentsFollowTheWorker) {
  TrayIcon.store(1);
  TrayAdd(g_computing);
  EXPECT_EQ(View().tray_tip, "Revstack 1.0");
  EXPECT_EQ(View().tray_icon, kIconIdle);
  g_computing.store(true);
  TrayModify(g_computing);
  EXPECT_EQ(View().tray_icon, kIconRunning);
  EXPECT_EQ(View().window_icon, kIconRunning);
  // Tray Icon switched off and on again during a computation: bright again.
  TrayIcon.store(0);
  TrayDelete();
  EXPECT_FALSE(View().tray_shown);
  TrayModify(g_computing);
  EXPECT_FALSE(View().tray_shown);
  TrayIcon.store(1);
  TrayAdd(g_computing);
  EXPECT_TRUE(View().tray_shown);
  EXPECT_EQ(View().tray_icon, kIconRunning);
  g_computing.store(false);
  TrayModify(g_computing);
  EXPECT_EQ(View().tray_icon, kIconIdle);
  EXPECT_EQ(View().window_icon, kIconIdle);
  std::vector<UiEvent> icons = RecordedUiEvents("icon");
  std::vector<UiEvent> tray;
  for (const UiEvent& e : RecordedUiEvents()) {
    if (e.kind.rfind("tray-", 0) == 0) tray.push_back(e);
  }
  ASSERT_EQ(tray.size(), icons.size());
  std::vector<std::string> ops;
  for (const UiEvent& e : tray) ops.push_back(e.kind);
  EXPECT_EQ(ops,
            (std::vector<std::string>{"tray-add", "tray-modify", "tray-delete", "tray-add", "tray-modify"}));
}

TEST_F(TitleTest, NothingChangesOnceQuittingButTheDelete) {
  TrayIcon.store(1);
  TrayAdd(g_computing);
  SetTitleText("P1", g_computing);
  ClearRecordedUiEvents();
  Quitting.store(1);
  SetTitleText("P2", g_computing);
  SetRunCommand(1, g_computing);
  TrayModify(g_computing);
  TrayAdd(g_computing);
  EXPECT_TRUE(RecordedUiEvents().empty());
  EXPECT_EQ(View().title, "Revstack 1.0 - P1");
  EXPECT_EQ(View().run_number, 32773);
  TrayDelete();
  EXPECT_FALSE(View().tray_shown);
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"icon", "tray-delete"}));
}

// The worker, the ticker and the GUI thread update at once; each tray record
// stays whole and the window icon follows the last one.
TEST_F(TitleTest, UpdatesFromSeveralThreads) {
  TrayIcon.store(1);
  TrayAdd(g_computing);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) {
        g_computing.store(i % 2 != 0);
        SetRunCommand(i % 3, g_computing);
        SetTitleText(("P" + std::to_string(t)).c_str(), g_computing);
        TrayModify(g_computing);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  ShellView view = View();
  EXPECT_EQ(view.title.rfind("Revstack 1.0 - ", 0), 0u);
  EXPECT_TRUE(view.tray_shown);
  EXPECT_EQ(view.window_icon, view.tray_icon);
}

}  // namespace
