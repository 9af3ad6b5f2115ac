// The coordinator at a glance, for its status page: a snapshot counted by the
// listener thread from the work table, the user registry and WORKDONE.TXT,
// and published for other threads to read.
//
// The listener calls StatusBegin, StatusCycle and StatusEnd; it builds a new
// snapshot at most once a second, only when something may have changed and
// only while a page wants one (SetStatusWanted), so the tables it owns are
// never read from another thread and never locked. Any thread may call
// CurrentStatusSnapshot: a published snapshot is never changed again.
//
// Texts in a snapshot are UTF-8: volunteers' and records' bytes that are not
// valid UTF-8 are taken as the Latin-1 characters they are. They are not
// escaped for any output; the page escapes them. No e-mail address or
// password is ever copied into a snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

inline constexpr int kStatusHours = 48;             // the chart's span
inline constexpr size_t kStatusRecentResults = 20;  // last lines of WORKDONE.TXT
inline constexpr size_t kStatusTopVolunteers = 100;

struct StatusFamily {
  std::string name;  // a unit NAME-k belongs to family NAME
  int32_t units = 0;
  int32_t done = 0;
  int32_t lowest_flip_count = 0;  // the lowest flip count of its records now
};

struct StatusVolunteer {
  int32_t Id = 0;
  std::string name;
  std::string Team;
  uint32_t Credit = 0;  // seconds
  int32_t units_done = 0;
};

struct StatusTeam {
  std::string name;
  int32_t volunteers = 0;
  uint64_t Credit = 0;  // seconds
};

struct StatusSnapshot {
  uint64_t sequence = 0;  // 1 for the first published, one more for each after
  time_t generated = 0;
  time_t started = 0;  // when the coordinator began to listen
  int32_t port = 0;    // the volunteers' port
  int32_t slots = 0;
  int32_t connections = 0;
  uint64_t conversations = 0;  // connections accepted since the start

  int32_t units_total = 0, units_free = 0, units_held = 0, units_done = 0, units_withdrawn = 0;
  std::vector<StatusFamily> families;  // by name

  int32_t volunteer_count = 0;  // registered volunteers
  uint64_t credit_seconds = 0;
  std::vector<StatusVolunteer> volunteers;  // the top ones, by credit descending, then by ID
  std::vector<StatusTeam> teams;            // by credit descending, then by name; no empty name

  uint64_t results_received = 0;            // lines of WORKDONE.TXT read so far
  std::vector<std::string> recent_results;  // its last lines, oldest first
  // Lines per UTC hour from their stamps; [kStatusHours - 1] is the hour that
  // holds generated, which begins at chart_last_hour.
  uint32_t results_per_hour[kStatusHours] = {};
  time_t chart_last_hour = 0;
};

// Listener thread: after the set-up, with the port it listens on and the
// number of slots; reads WORKDONE.TXT from its beginning again.
void StatusBegin(int32_t port, int32_t slots);
// Listener thread, once per cycle: the open connections, the connections
// accepted so far, and whether the cycle served a line, ran a statistics
// pass or served an operator's request (reload, release, withdraw).
void StatusCycle(int32_t connections, uint64_t conversations, bool activity);
// Listener thread, before it releases the tables: withdraws the snapshot.
void StatusEnd();

// Any thread: a page that starts (true) or stops (false) wanting snapshots.
void SetStatusWanted(bool wanted);
// Any thread: the latest snapshot, or nullptr while the coordinator is not
// serving (or no page wanted one yet).
std::shared_ptr<const StatusSnapshot> CurrentStatusSnapshot();

// The bytes as UTF-8: valid sequences stay, every other byte becomes the
// Latin-1 character of its value.
std::string TextAsUtf8(const char* data, size_t size);
// The family of a unit's name: NAME for NAME-k (k digits), else the name.
std::string FamilyOf(const char* name, size_t size);
// Seconds since the epoch of a WORKDONE.TXT stamp ("Www Mmm DD hh:mm:ss
// yyyy" in local time); false when the text holds none.
bool ParseDoneStamp(const char* text, size_t size, time_t* out);
