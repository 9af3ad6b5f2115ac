#include "shell/statusline.h"

#include <cinttypes>
#include <cstdio>

#include "client/scheduler.h"
#include "compute/activity.h"
#include "compute/worker.h"
#include "files/queue.h"
#include "platform/clock.h"

namespace {

// 1234567 as "1,234,567".
std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string Counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Duration(uint32_t ms) {
  uint32_t seconds = ms / 1000;
  char text[32];
  snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

std::string ClockTime(time_t when) {
  struct tm local;
  char text[16] = "";
  if (localtime_r(&when, &local) != nullptr) strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

StatusLine FormatStatusLine(const Activity& a, const StatusMoment& m) {
  StatusLine line;
  const bool known = a.unit_name[0] != '\0';
  if (m.computing && known) {
    line.unit = std::string(a.unit_name) + ": " + Counted(a.unit_size, "value", "values") + ", below " +
                Counted(a.flip_limit, "flip", "flips");
  } else if (known) {
    line.unit = std::string("Idle; last unit ") + a.unit_name + (a.unit_done ? " done" : " stopped");
  } else {
    line.unit = "Idle";
  }
  if (known) {
    line.progress = Grouped(a.nodes) + " nodes";
    if (a.search_ms > 0) {
      line.progress += ", " + Grouped(a.nodes * 1000u / static_cast<uint64_t>(a.search_ms)) + " nodes/s";
    }
    if (m.computing) line.progress += ", " + Duration(m.now_tick - a.unit_started_tick) + " on this unit";
  }
  line.work = Counted(a.units_done, "unit done", "units done") + ", " +
              Counted(m.results_waiting, "result to send", "results to send");
  if (m.calling) {
    line.call = "Calling the coordinator";
  } else if (a.call_time == 0) {
    line.call = m.call_wanted ? "First call of the coordinator: now" : "No call of the coordinator yet";
  } else {
    line.call = "Last call " + ClockTime(a.call_time) +
                (a.call_ok ? ": OK" : " failed: " + std::string(a.call_failure));
    int32_t wait = static_cast<int32_t>(a.retry_at_tick - m.now_tick);
    if (a.retry_waiting && wait > 0) {
      line.call += "; next in " + std::to_string((wait + 999) / 1000) + " s";
    } else if (m.call_wanted) {
      line.call += "; next call now";
    } else {
      line.call += "; next when the queue runs low, or within a day";
    }
  }
  return line;
}

StatusLine BuildStatusLine() {
  Activity activity;
  CopyActivity(&activity);
  StatusMoment moment;
  moment.computing = WorkerRunning.load() != 0;
  moment.results_waiting = static_cast<int>(OutboxResults().size());
  moment.calling = ClientBusy.load() != 0;
  moment.call_wanted = ConnectWanted.load() != 0;
  moment.now_tick = TickCount();
  return FormatStatusLine(activity, moment);
}
