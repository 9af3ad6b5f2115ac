// The status line under the log, from the published activity.
#include "shell/statusline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compute/activity.h"

namespace {

Activity Computing() {
  Activity a = {};
  strcpy(a.unit_name, "HEAVY");
  a.unit_size = 80;
  a.flip_limit = 83;
  a.nodes = 1234567;
  a.search_ms = 30000;
  a.unit_started_tick = 1000;
  a.units_done = 2;
  return a;
}

TEST(StatusLineTest, SaysWhatIsComputedHowFarItGotAndWhatWaits) {
  StatusMoment moment = {true, 1, false, false, 1000 + 65500};
  StatusLine line = FormatStatusLine(Computing(), moment);
  EXPECT_EQ(line.unit, "HEAVY: 80 values, below 83 flips");
  EXPECT_EQ(line.progress, "1,234,567 nodes, 41,152 nodes/s, 0:01:05 on this unit");
  EXPECT_EQ(line.work, "2 units done, 1 result to send");
  EXPECT_EQ(line.call, "No call of the coordinator yet");

  Activity idle = {};
  moment = {false, 0, false, false, 5};
  line = FormatStatusLine(idle, moment);
  EXPECT_EQ(line.unit, "Idle");
  EXPECT_EQ(line.progress, "");
  EXPECT_EQ(line.work, "0 units done, 0 results to send");

  Activity stopped = Computing();
  stopped.unit_size = 1;
  stopped.flip_limit = 1;
  line = FormatStatusLine(stopped, moment);
  EXPECT_EQ(line.unit, "Idle; last unit HEAVY stopped");
  EXPECT_EQ(line.progress, "1,234,567 nodes, 41,152 nodes/s");
  stopped.unit_done = true;
  EXPECT_EQ(FormatStatusLine(stopped, moment).unit, "Idle; last unit HEAVY done");
}

TEST(StatusLineTest, TellsTheLastCallItsOutcomeAndTheNext) {
  Activity a = Computing();
  a.call_time = 1;  // the clock's text depends on the time zone
  const struct {
    bool ok;
    bool retry_waiting;
    uint32_t retry_at;
    bool calling;
    bool wanted;
    const char* ends;
  } cases[] = {
      {true, false, 0, false, false, ": OK; next when the queue runs low, or within a day"},
      {true, false, 0, false, true, ": OK; next call now"},
      {false, true, 30000, false, true,
       " failed: the call to h port 1 failed (Connection refused); next in 29 s"},
      {false, true, 500, false, true,
       " failed: the call to h port 1 failed (Connection refused); next call now"},
      {true, false, 0, true, true, ""},
  };
  for (const auto& c : cases) {
    a.call_ok = c.ok;
    strcpy(a.call_failure, c.ok ? "" : "the call to h port 1 failed (Connection refused)");
    a.retry_waiting = c.retry_waiting;
    a.retry_at_tick = c.retry_at;
    StatusMoment moment = {true, 0, c.calling, c.wanted, 1000};
    std::string call = FormatStatusLine(a, moment).call;
    if (c.calling) {
      EXPECT_EQ(call, "Calling the coordinator");
      continue;
    }
    ASSERT_EQ(call.rfind("Last call ", 0), 0u) << call;
    ASSERT_GE(call.size(), strlen(c.ends));
    EXPECT_EQ(call.substr(call.size() - strlen(c.ends)), c.ends);
  }
}

}  // namespace
