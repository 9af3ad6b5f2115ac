// The main loop's shared steps: posted commands in order, the end of the loop
// after Exit, the close request, the all-done rule.
#include "shell/mainloop.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/scheduler.h"
#include "files/queue.h"
#include "search/workunit.h"
#include "shell/commands.h"
#include "shell/startup.h"
#include "support/programstate.h"
#include "support/recordingfrontend.h"
#include "support/tempfolder.h"
#include "view/frontend.h"
#include "view/quitting.h"

namespace {

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Enter("revstack-mainloop"));
    ResetProgramState();
    StartRecordingUi();
  }
  void TearDown() override {
    StopRecordingUi();
    ResetProgramState();
    folder_.Leave();
  }
  TempFolder folder_;
};

TEST_F(MainLoopTest, PostedCommandsRunInOrderUntilExit) {
  std::vector<const char*> boxes;
  FrontEndHooks hooks;
  hooks.about = [&] { boxes.push_back("about"); };
  hooks.message_box = [&](const char* caption, const char*) { boxes.push_back(caption); };
  SetFrontEndHooks(hooks);
  PostCommand(kCmdAbout);
  PostCommand(kCmdStatus);
  PostCommand(kCmdExit);
  PostCommand(kCmdAbout);  // after Exit: left for nobody
  RunPostedCommands();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_STREQ(boxes[0], "about");
  EXPECT_STREQ(boxes[1], "Status");
  EXPECT_TRUE(MainLoopShouldEnd());
  EXPECT_EQ(Quitting.load(), 1);
}

TEST_F(MainLoopTest, CloseRequestStopsTheSearchAndBeginsShutdown) {
  EXPECT_FALSE(ShutdownBegun());
  RequestClose();
  EXPECT_TRUE(ShutdownBegun());
  EXPECT_NE(SearchControl.load() & kSearchStop, 0u);
}

TEST_F(MainLoopTest, AllDoneOnlyWithNothingLeftAndNoMoreWorkOffered) {
  EXPECT_FALSE(AllWorkDone());  // the coordinator has not said "No more work"
  NoMoreWork = 1;
  EXPECT_TRUE(AllWorkDone());
  OutboxAdd("1: 0 solutions found in 5 nodes (1 ms)");
  ConnectWanted = 0;
  EXPECT_FALSE(AllWorkDone());  // a result waits: deliver it now
  EXPECT_EQ(ConnectWanted.load(), 1);
  OutboxRemoveResult();
  EXPECT_FALSE(AllWorkDone());  // the call is still wanted
  ConnectWanted = 0;
  EXPECT_TRUE(AllWorkDone());
}

}  // namespace
