#include "server/statussnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/fileio.h"
#include "server/users.h"
#include "server/workdb.h"
#include "util/digits.h"
#include "util/fields.h"

namespace {

// WORKDONE.TXT is read from where the last build stopped, this much at a time,
// so a long log is caught up over a few builds instead of in one long cycle.
constexpr size_t kReadChunk = 1 << 20;

// What the listener keeps between builds; only the listener thread touches it.
struct Builder {
  bool active = false;
  int32_t port = 0;
  int32_t slots = 0;
  time_t started = 0;
  bool changed = true;
  uint32_t last_build_tick = 0;
  int32_t last_connections = -1;
  uint64_t last_conversations = 0;
  int64_t last_hour = -1;
  uint64_t sequence = 0;  // of the last snapshot built; 0: none yet

  // WORKDONE.TXT as read so far.
  off_t offset = 0;
  std::string partial;  // a last line still without its line end
  uint64_t lines = 0;
  std::deque<std::string> recent;
  std::map<int64_t, uint32_t> hours;  // lines per hour since the epoch
  int64_t stamp_key = -1;             // the date and hour of the last stamp converted
  time_t stamp_base = 0;

  // The family of each record: names never change while the table is loaded.
  std::vector<int32_t> family_of_record;
  std::vector<std::string> family_names;  // sorted
};
Builder g_builder;

std::atomic<bool> g_wanted{false};
std::mutex g_published_lock;
std::shared_ptr<const StatusSnapshot> g_published;  // guarded by g_published_lock

void Publish(std::shared_ptr<const StatusSnapshot> snapshot) {
  std::lock_guard<std::mutex> lock(g_published_lock);
  g_published.swap(snapshot);
  // The old snapshot is freed after the lock, by whoever holds it last.
}

void ForgetWorkDone() {
  g_builder.offset = 0;
  g_builder.partial.clear();
  g_builder.lines = 0;
  g_builder.recent.clear();
  g_builder.hours.clear();
  g_builder.stamp_key = -1;
}

int64_t HourOf(time_t t) { return static_cast<int64_t>(t >= 0 ? t / 3600 : (t - 3599) / 3600); }

bool ParseStamp(const char* text, size_t size, time_t* out, int64_t* cached_key, time_t* cached_base);

void TakeLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++g_builder.lines;
  time_t stamp;
  if (ParseStamp(line.data(), line.size(), &stamp, &g_builder.stamp_key, &g_builder.stamp_base))
    ++g_builder.hours[HourOf(stamp)];
  g_builder.recent.push_back(std::move(line));
  if (g_builder.recent.size() > kStatusRecentResults) g_builder.recent.pop_front();
}

// Reads what was appended to WORKDONE.TXT since the last build; a file that
// became shorter was replaced and is read again from its beginning.
void ReadWorkDone() {
  int fd = open(kWorkDoneFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (g_builder.offset != 0) ForgetWorkDone();
    return;
  }
  struct stat st;
  if (fstat(fd, &st) == 0) {
    if (st.st_size < g_builder.offset) ForgetWorkDone();
    std::string chunk(std::min<size_t>(kReadChunk, static_cast<size_t>(st.st_size - g_builder.offset)), '\0');
    size_t got = 0;
    // What a failed read brought stays counted; the rest is read next time.
    ReadAllAt(fd, chunk.data(), chunk.size(), g_builder.offset, &got, kWorkDoneFile);
    chunk.resize(got);
    g_builder.offset += static_cast<off_t>(got);
    size_t start = 0;
    for (size_t nl; (nl = chunk.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (g_builder.partial.empty()) {
        TakeLine(chunk.substr(start, nl - start));
      } else {
        TakeLine(g_builder.partial + chunk.substr(start, nl - start));
        g_builder.partial.clear();
      }
    }
    // A line is at most about a kilobyte; anything longer is cut to keep
    // memory bounded whatever the file holds.
    g_builder.partial.append(chunk, start, std::string::npos);
    if (g_builder.partial.size() > 4096) g_builder.partial.resize(4096);
  }
  close(fd);
}

off_t WorkDoneSize() {
  struct stat st;
  return stat(kWorkDoneFile, &st) == 0 ? st.st_size : 0;
}

// Each record's family, numbered in the order of the families' names. One
// pass with a number per record, so that a table of a million records needs
// no name per record beside it.
void IndexFamilies() {
  const int32_t count = WorkCount();
  std::map<std::string, int32_t> index;  // each family's number in the order first met
  g_builder.family_of_record.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const WorkRecord* rec = WorkAt(i);
    const auto found = index.try_emplace(FamilyOf(rec->ProblemName, ProblemNameLength(*rec)),
                                         static_cast<int32_t>(index.size()));
    g_builder.family_of_record[static_cast<size_t>(i)] = found.first->second;
  }
  std::vector<int32_t> by_name(index.size());  // number first met -> number in name order
  g_builder.family_names.clear();
  for (const auto& [name, met] : index) {
    by_name[static_cast<size_t>(met)] = static_cast<int32_t>(g_builder.family_names.size());
    g_builder.family_names.push_back(name);
  }
  for (int32_t& family : g_builder.family_of_record) family = by_name[static_cast<size_t>(family)];
}

std::string FieldText(const char* field, size_t size) { return TextAsUtf8(field, strnlen(field, size)); }

std::shared_ptr<StatusSnapshot> Build(int32_t connections, uint64_t conversations) {
  auto s = std::make_shared<StatusSnapshot>();
  s->sequence = ++g_builder.sequence;
  s->generated = WallTime();
  s->started = g_builder.started;
  s->port = g_builder.port;
  s->slots = g_builder.slots;
  s->connections = connections;
  s->conversations = conversations;

  const int32_t count = WorkCount();
  if (g_builder.family_of_record.size() != static_cast<size_t>(count)) IndexFamilies();
  s->families.resize(g_builder.family_names.size());
  for (size_t f = 0; f < s->families.size(); ++f) {
    s->families[f].name = TextAsUtf8(g_builder.family_names[f].data(), g_builder.family_names[f].size());
    s->families[f].lowest_flip_count = 256;
  }
  const int32_t users = UserCount();
  std::vector<int32_t> done_by(static_cast<size_t>(users > 0 ? users : 0), 0);
  s->units_total = count;
  for (int32_t i = 0; i < count; ++i) {
    const WorkRecord* rec = WorkAt(i);
    StatusFamily& family =
        s->families[static_cast<size_t>(g_builder.family_of_record[static_cast<size_t>(i)])];
    ++family.units;
    family.lowest_flip_count = std::min<int32_t>(family.lowest_flip_count, rec->FlipCount);
    if (rec->Owner == 0) {
      ++s->units_free;
    } else if (rec->Owner > 0) {
      ++s->units_held;
    } else if (rec->Owner == -1) {
      ++s->units_withdrawn;
    } else {
      ++s->units_done;
      ++family.done;
      const int32_t by = rec->Owner & 0x7fffffff;
      if (by < users) ++done_by[static_cast<size_t>(by)];
    }
  }

  // Teams are told apart by their exact bytes; a volunteer without a team
  // belongs to none.
  std::unordered_map<std::string, size_t> teams;
  std::vector<std::pair<uint32_t, int32_t>> ranking;
  s->volunteer_count = users > 1 ? users - 1 : 0;
  for (int32_t id = 1; id < users; ++id) {
    const UserRecord* rec = FindUser(id);
    if (rec == nullptr) continue;
    s->credit_seconds += rec->Credit;
    ranking.emplace_back(rec->Credit, id);
    const size_t team_length = strnlen(rec->Team, sizeof rec->Team);
    if (team_length == 0) continue;
    auto [at, added] = teams.emplace(std::string(rec->Team, team_length), s->teams.size());
    if (added) s->teams.emplace_back();
    StatusTeam& team = s->teams[at->second];
    ++team.volunteers;
    team.Credit += rec->Credit;
  }
  for (const auto& [raw, at] : teams) s->teams[at].name = TextAsUtf8(raw.data(), raw.size());
  std::sort(s->teams.begin(), s->teams.end(), [](const StatusTeam& a, const StatusTeam& b) {
    return a.Credit != b.Credit ? a.Credit > b.Credit : a.name < b.name;
  });
  const size_t top = std::min(ranking.size(), kStatusTopVolunteers);
  std::partial_sort(ranking.begin(), ranking.begin() + static_cast<long>(top), ranking.end(),
                    [](const auto& a, const auto& b) {
                      return a.first != b.first ? a.first > b.first : a.second < b.second;
                    });
  for (size_t i = 0; i < top; ++i) {
    const int32_t id = ranking[i].second;
    const UserRecord* rec = FindUser(id);
    StatusVolunteer v;
    v.Id = id;
    v.name = FieldText(rec->User, sizeof rec->User);
    v.Team = FieldText(rec->Team, sizeof rec->Team);
    v.Credit = rec->Credit;
    v.units_done = done_by[static_cast<size_t>(id)];
    s->volunteers.push_back(std::move(v));
  }

  ReadWorkDone();
  s->results_received = g_builder.lines;
  for (const std::string& line : g_builder.recent)
    s->recent_results.push_back(TextAsUtf8(line.data(), line.size()));
  const int64_t hour = HourOf(s->generated);
  s->chart_last_hour = static_cast<time_t>(hour * 3600);
  g_builder.hours.erase(g_builder.hours.begin(), g_builder.hours.lower_bound(hour - (kStatusHours - 1)));
  for (const auto& [h, n] : g_builder.hours) {
    if (h <= hour) s->results_per_hour[kStatusHours - 1 - (hour - h)] = n;
  }
  g_builder.last_hour = hour;
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number in the n characters at p (at most 7), or -1 unless all n are digits.
int Digits(const char* p, int n) {
  char field[8];
  if (n < 1 || n >= static_cast<int>(sizeof field)) return -1;
  CopyField(field, static_cast<size_t>(n) + 1, p);
  const DigitRun run = ReadDigitRun(field);
  return run.digits == n ? static_cast<int>(run.value) : -1;
}

}  // namespace

void StatusBegin(int32_t port, int32_t slots) {
  g_builder = Builder();
  g_builder.active = true;
  g_builder.port = port;
  g_builder.slots = slots;
  g_builder.started = WallTime();
}

void StatusCycle(int32_t connections, uint64_t conversations, bool activity) {
  if (!g_builder.active) return;
  if (activity || connections != g_builder.last_connections || conversations != g_builder.last_conversations)
    g_builder.changed = true;
  g_builder.last_connections = connections;
  g_builder.last_conversations = conversations;
  if (!g_wanted.load(std::memory_order_relaxed)) return;
  const uint32_t now = TickCount();
  const bool built = g_builder.sequence != 0;
  if (built && now - g_builder.last_build_tick < 1000u) return;
  // The file and the clock are looked at once a second: a result line or a
  // new hour of the chart is a change too.
  if (WorkDoneSize() != g_builder.offset || HourOf(WallTime()) != g_builder.last_hour)
    g_builder.changed = true;
  if (built && !g_builder.changed) {
    g_builder.last_build_tick = now;
    return;
  }
  Publish(Build(connections, conversations));
  g_builder.changed = false;
  g_builder.last_build_tick = now;
}

void StatusEnd() {
  g_builder = Builder();
  Publish(nullptr);
}

void SetStatusWanted(bool wanted) { g_wanted = wanted; }

std::shared_ptr<const StatusSnapshot> CurrentStatusSnapshot() {
  std::lock_guard<std::mutex> lock(g_published_lock);
  return g_published;
}

std::string TextAsUtf8(const char* data, size_t size) {
  std::string out;
  out.reserve(size);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < size) {
    const unsigned char c = p[i];
    size_t length = 0;
    uint32_t min = 0, code = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = c & 0x07u;
    }
    bool valid = length != 0 && i + length <= size;
    for (size_t k = 1; valid && k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      code = code << 6 | (p[i + k] & 0x3Fu);
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if (valid && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(data + i, length);
      i += length;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
      ++i;
    }
  }
  return out;
}

std::string FamilyOf(const char* name, size_t size) {
  size_t dash = size;
  while (dash > 0 && name[dash - 1] != '-') --dash;
  // No name before the dash, or no number after it: the name is its own family.
  if (dash <= 1 || dash == size) return std::string(name, size);
  for (size_t i = dash; i < size; ++i) {
    if (!IsDigit(name[i])) return std::string(name, size);
  }
  return std::string(name, dash - 1);
}

namespace {

// key and base remember the last date and hour converted: lines come in
// order, so one mktime per hour of stamps is enough.
bool ParseStamp(const char* text, size_t size, time_t* out, int64_t* cached_key, time_t* cached_base) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (size < 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' || text[19] != ' ')
    return false;
  int month = -1;
  for (int m = 0; m < 12; ++m) {
    if (memcmp(text + 4, kMonths + 3 * m, 3) == 0) month = m;
  }
  const int day = Digits(text + 8, 2), hour = Digits(text + 11, 2), minute = Digits(text + 14, 2),
            second = Digits(text + 17, 2), year = Digits(text + 20, 4);
  if (month < 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60 || year < 1970)
    return false;
  const int64_t key = ((static_cast<int64_t>(year) * 12 + month) * 32 + day) * 24 + hour;
  if (key != *cached_key) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    const time_t base = mktime(&tm);
    if (base == static_cast<time_t>(-1)) return false;
    *cached_key = key;
    *cached_base = base;
  }
  *out = *cached_base + minute * 60 + second;
  return true;
}

}  // namespace

bool ParseDoneStamp(const char* text, size_t size, time_t* out) {
  int64_t key = -1;
  time_t base = 0;
  return ParseStamp(text, size, out, &key, &base);
}
