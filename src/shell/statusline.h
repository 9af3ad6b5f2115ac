// The status line under the log: what is computed and how far it got, what
// is done and waits to be sent, and the calls of the coordinator. Built from
// the published activity (compute/activity.h), never from the search itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct Activity;

struct StatusLine {
  std::string unit;      // "HEAVY: 80 values, below 83 flips", or "Idle"
  std::string progress;  // "1,234,567 nodes, 41,152 nodes/s, 0:01:05 on this unit"
  std::string work;      // "2 units done, 1 result to send"
  std::string call;      // the last call, its outcome, and the next
};

// What the line says now. Main thread; reads the outbox under its guard.
StatusLine BuildStatusLine();

// The same from given parts, for tests: whether the worker computes, the
// results waiting, whether a call runs or is wanted, and the clock.
struct StatusMoment {
  bool computing;
  int results_waiting;
  bool calling;
  bool call_wanted;
  uint32_t now_tick;
};
StatusLine FormatStatusLine(const Activity& activity, const StatusMoment& moment);
