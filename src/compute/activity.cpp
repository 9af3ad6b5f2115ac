#include "compute/activity.h"

#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "util/fields.h"

namespace {

std::mutex g_lock;
Activity g_activity;  // guarded by g_lock

}  // namespace

void PublishUnitStarted(const char* name, int32_t size, int32_t flip_count) {
  std::lock_guard<std::mutex> hold(g_lock);
  CopyField(g_activity.unit_name, sizeof g_activity.unit_name, name != nullptr ? name : "");
  g_activity.unit_size = size;
  g_activity.flip_limit = flip_count;
  g_activity.nodes = 0;
  g_activity.search_ms = 0;
  g_activity.unit_started_tick = TickCount();
  g_activity.unit_done = false;
}

void PublishSolution(int32_t flips) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (flips < g_activity.flip_limit) g_activity.flip_limit = flips;
}

void PublishProgress(uint64_t nodes, int64_t search_ms) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_activity.nodes = nodes;
  g_activity.search_ms = search_ms;
}

void PublishUnitDone(uint64_t nodes, int64_t search_ms) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_activity.nodes = nodes;
  g_activity.search_ms = search_ms;
  g_activity.unit_done = true;
  ++g_activity.units_done;
}

void PublishCall(bool ok, const char* failure, bool retry_waiting, uint32_t retry_at_tick) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_activity.call_time = time(nullptr);
  g_activity.call_ok = ok;
  CopyField(g_activity.call_failure, sizeof g_activity.call_failure, failure != nullptr ? failure : "");
  g_activity.retry_waiting = retry_waiting;
  g_activity.retry_at_tick = retry_at_tick;
}

void CopyActivity(Activity* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  *out = g_activity;
}

void ResetActivity() {
  std::lock_guard<std::mutex> hold(g_lock);
  memset(&g_activity, 0, sizeof g_activity);
}
