#include "files/queue.h"

#include <sched.h>

#include <cstring>

#include "files/checkpoint.h"
#include "files/linefile.h"
#include "platform/clock.h"
#include "view/quitting.h"

std::atomic<int> QueueBusy{0};
std::atomic<int> OutboxBusy{0};

namespace {

const char kQueueFile[] = "FLIPWORK.INI";
const char kOutboxFile[] = "LOG.TXT";
const char kPasswordPrefix[] = "PASSWORD=";
constexpr size_t kPasswordPrefixLen = sizeof kPasswordPrefix - 1;

std::atomic<void (*)()> g_start_computation{nullptr};
// QueueAdd calls that found the queue full and wait for room.
std::atomic<int> g_adds_waiting{0};
std::atomic<void (*)()> g_check_connection{nullptr};

void CallStartComputation() {
  if (void (*call)() = g_start_computation.load()) call();
}

void CallCheckConnection() {
  if (void (*call)() = g_check_connection.load()) call();
}

// How often QueueAdd looks for room in a full queue.
constexpr uint32_t kRoomPollMs = 100;

void Take(std::atomic<int>& flag) {
  while (flag.exchange(1, std::memory_order_acquire) != 0) sched_yield();
}

void Release(std::atomic<int>& flag) { flag.store(0, std::memory_order_release); }

// Holds a guard flag for one scope, so that no path leaves it taken.
class Hold {
 public:
  explicit Hold(std::atomic<int>& flag) : flag_(flag) { Take(flag_); }
  ~Hold() { Release(flag_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  std::atomic<int>& flag_;
};

bool IsPasswordLine(const char* line) { return strncmp(line, kPasswordPrefix, kPasswordPrefixLen) == 0; }

// The files are looked up before their guard is taken: a first load may
// report through the log view, which must not happen while a guard is held.
LineFile* Queue() { return GetLineFile(kQueueFile); }
LineFile* Outbox() { return GetLineFile(kOutboxFile); }

// The first outbox line of a kind, or -1.
int32_t FindOutbox(const LineFile* file, bool password) {
  if (file == nullptr) return -1;
  for (int32_t i = 0; i < file->count; ++i) {
    if (IsPasswordLine(file->lines[i]) == password) return i;
  }
  return -1;
}

}  // namespace

int QueueCount() {
  LineFile* file = Queue();
  if (file == nullptr) return 0;
  Hold hold(QueueBusy);
  return file->count;
}

std::optional<std::string> QueueLine(int position) {
  LineFile* file = Queue();
  if (file == nullptr) return std::nullopt;
  Hold hold(QueueBusy);
  if (position < 0 || position >= file->count) return std::nullopt;
  return std::string(file->lines[position]);
}

bool QueueAdd(const char* line) {
  if (line == nullptr) return false;
  LineFile* file = Queue();
  // The wait is made without the guard, so the worker can remove units meanwhile.
  if (QueueCount() >= kLineFileCapacity) {
    g_adds_waiting.fetch_add(1);
    while (QueueCount() >= kLineFileCapacity && Quitting.load() == 0) SleepMs(kRoomPollMs);
    g_adds_waiting.fetch_sub(1);
    if (QueueCount() >= kLineFileCapacity) return false;  // the program quits
  }
  int result;
  {
    Hold hold(QueueBusy);
    result = AppendLineQuiet(file, line);
    // A unit only memory holds would be forgotten by a kill after the
    // coordinator took it as kept: it goes again, and the caller says so.
    if (result == kAppendNotSaved) RemoveLine(file, file->count - 1);
  }
  if (result == kAppendFull) ReportFullLineFile(kQueueFile);
  ReportLineFileFailures();
  CallStartComputation();
  return result == kAppendAdded || result == kAppendPresent;
}

int QueueAddsWaiting() { return g_adds_waiting.load(); }

void QueueRemove(int position) {
  LineFile* file = Queue();
  std::string removed;
  {
    Hold hold(QueueBusy);
    if (file == nullptr || position < 0 || position >= file->count) return;
    removed = file->lines[position];
    RemoveLine(file, position);
  }
  // A unit that leaves the queue, done or withdrawn, needs its checkpoint no
  // longer.
  ForgetCheckpointOf(removed.c_str());
  ReportLineFileFailures();
}

bool QueueRemoveLine(const char* line) {
  LineFile* file = Queue();
  if (file == nullptr) return false;
  bool found = false;
  {
    Hold hold(QueueBusy);
    for (int32_t i = 0; i < file->count && !found; ++i) {
      if (EqualIgnoringCase(file->lines[i], line)) {
        RemoveLine(file, i);
        found = true;
      }
    }
  }
  if (found) ForgetCheckpointOf(line);
  ReportLineFileFailures();
  return found;
}

namespace {

// The first outbox line of a kind, without a password line's prefix.
std::optional<std::string> FirstOutbox(bool password) {
  LineFile* file = Outbox();
  Hold hold(OutboxBusy);
  int32_t at = FindOutbox(file, password);
  if (at < 0) return std::nullopt;
  return std::string(file->lines[at] + (password ? kPasswordPrefixLen : 0));
}

void RemoveFirstOutbox(bool password) {
  LineFile* file = Outbox();
  {
    Hold hold(OutboxBusy);
    int32_t at = FindOutbox(file, password);
    if (at >= 0) RemoveLine(file, at);
  }
  ReportLineFileFailures();
}

}  // namespace

std::optional<std::string> OutboxPassword() { return FirstOutbox(true); }

void OutboxRemovePassword() { RemoveFirstOutbox(true); }

std::optional<std::string> OutboxResult() { return FirstOutbox(false); }

std::vector<std::string> OutboxResults() {
  std::vector<std::string> results;
  LineFile* file = Outbox();
  if (file == nullptr) return results;
  Hold hold(OutboxBusy);
  for (int32_t i = 0; i < file->count; ++i) {
    if (!IsPasswordLine(file->lines[i])) results.emplace_back(file->lines[i]);
  }
  return results;
}

void OutboxRemoveResult() { RemoveFirstOutbox(false); }

void OutboxAdd(const char* text) {
  if (text == nullptr) return;
  std::string line(text);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  LineFile* file = Outbox();
  int result;
  {
    Hold hold(OutboxBusy);
    result = AppendLineQuiet(file, line.c_str());
    // QueueCount, which the check reads, takes QueueBusy inside OutboxBusy;
    // nothing takes them the other way round.
    CallCheckConnection();
  }
  if (result == kAppendFull) ReportFullLineFile(kOutboxFile);
  ReportLineFileFailures();
}

void SetQueueCalls(void (*start_computation)(), void (*check_connection)()) {
  g_start_computation.store(start_computation);
  g_check_connection.store(check_connection);
}

void ResetQueue() {
  Release(QueueBusy);
  Release(OutboxBusy);
}
