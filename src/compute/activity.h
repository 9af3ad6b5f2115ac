// What the program is doing, for a front end's status line: the unit being
// computed and its progress, as the worker's reports tell it, and the outcome
// of the last call, as the connection thread tells it. Each publisher stores
// its part whole under one small lock; a reader copies the whole record (at
// most about once a second). Nothing here waits for the search or reads its
// state: the node counts are those of the reports the search already makes.
// Any thread.
#pragma once

#include <cstdint>
#include <ctime>

struct Activity {
  // The unit the worker computes or computed last; unit_name empty before
  // the first one.
  char unit_name[100];
  int32_t unit_size;
  int32_t flip_limit;          // the flip count, lowered by each solution found
  uint64_t nodes;              // as of the unit's last progress report or summary
  int64_t search_ms;           // the search's time at that report
  uint32_t unit_started_tick;  // TickCount() when the unit started
  bool unit_done;              // its summary came: it ran to its end
  int32_t units_done;          // units run to their end since the start
  // The last call of the coordinator: call_time 0 when none was made since
  // the start; call_failure says why a failed one failed.
  time_t call_time;
  bool call_ok;
  char call_failure[200];
  // After a failed call, no call is made before this tick (retry_waiting).
  bool retry_waiting;
  uint32_t retry_at_tick;
};

// The worker's side, from its reports (made on the thread that computes).
void PublishUnitStarted(const char* name, int32_t size, int32_t flip_count);
void PublishSolution(int32_t flips);
void PublishProgress(uint64_t nodes, int64_t search_ms);
void PublishUnitDone(uint64_t nodes, int64_t search_ms);

// The connection thread's side, after each call.
void PublishCall(bool ok, const char* failure, bool retry_waiting, uint32_t retry_at_tick);

void CopyActivity(Activity* out);

// Tests: back to the start.
void ResetActivity();
