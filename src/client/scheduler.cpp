#include "client/scheduler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "client/exchange.h"
#include "compute/activity.h"
#include "compute/placement.h"
#include "files/queue.h"
#include "files/results.h"
#include "files/settingkeys.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/random.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "view/logview.h"
#include "view/quitting.h"

std::atomic<int> ConnectWanted{0};
std::atomic<int> NoMoreWork{0};
std::atomic<int> ClientBusy{0};

namespace {

constexpr int kTickMs = 100;
constexpr int kTicksPerCheck = 600;  // one minute
constexpr int kBackoffTicks = 1200;  // two minutes of wanted ticks
// After a failed call the next one waits; the wait doubles from the first to
// the last, and up to a quarter of it is taken off at random, so that
// volunteers who lost their coordinator together do not all return together.
constexpr uint32_t kFirstRetryMs = 30u * 1000u;
constexpr uint32_t kLastRetryMs = 3600u * 1000u;
// After "No more work" the queue rule waits an hour, but a result waiting in
// the outbox goes after two to five minutes: long enough, and spread at
// random, so that a coordinator that ran out of work is not called by every
// volunteer at once.
constexpr uint32_t kResultWaitMs = 120u * 1000u;
constexpr uint32_t kResultWaitSpreadMs = 180u * 1000u;

// The scheduler's state. The atomics are shared between threads, each read
// and written whole with sequentially consistent loads and stores; only the
// retry pair below depends on the order of two stores.
struct Scheduler {
  // The PackedTime of the last call: stored by LoadLastConnection (start-up,
  // before the connection thread exists) and by SaveLastConnection (the
  // connection thread); read by CheckConnectionWanted on any thread.
  std::atomic<uint32_t> last_connection{0};
  // Non-zero once "cannot open socket" was shown, 0 again when a socket is
  // made: the report appears once per run of failures. ClientConnect only,
  // which ClientBusy keeps to one caller at a time.
  std::atomic<int> socket_problem{0};
  // Taken false -> true by StartConnectionThread with a compare-and-swap, so
  // one thread at most is started; cleared by the thread as it ends (after it
  // saw Quitting), or at once when no thread could be made. Read by any thread.
  std::atomic<bool> thread_running{false};
  int backoff = 0;  // ticks left before a wanted call is tried; connection thread only
  // Failed calls since the last one that succeeded: counted by the connection
  // thread, read by any thread (FailedCallsInARow).
  std::atomic<int> failed_calls{0};
  // While set, no call is made before the tick retry_at (compared with wrap).
  // The connection thread stores retry_at before it sets the flag, so a
  // reader that sees the flag sees its tick; CallCoordinatorNow (any thread)
  // clears the flag.
  std::atomic<int> retry_waiting{0};
  std::atomic<uint32_t> retry_at{0};
  // Set by CallCoordinatorNow (any thread): the connection thread drops its
  // back-off before its next tick.
  std::atomic<int> backoff_reset{0};
  // The tick from which a result waiting after "No more work" makes a call
  // due; connection thread only.
  uint32_t results_due_at = 0;
  // What the last ClientConnect came to: "" when it succeeded, else where it
  // tried and why it failed. Connection thread (and tests) only.
  std::string last_failure;
};
Scheduler g_sched;
// Ticks made by the connection thread (tests wait on it).
std::atomic<uint32_t> g_ticks{0};
// Tests: replaces the random part of the retry waits.
std::atomic<uint32_t (*)(uint32_t)> g_retry_cut{nullptr};

// The wait after the given number of failed calls in a row (1 or more).
uint32_t RetryDelayMs(int failures) {
  uint32_t base = kFirstRetryMs;
  for (int i = 1; i < failures && base < kLastRetryMs; ++i) base *= 2;
  if (base > kLastRetryMs) base = kLastRetryMs;
  uint32_t cut = 0;
  if (uint32_t(*seam)(uint32_t) = g_retry_cut.load()) {
    cut = std::min(seam(base / 4), base / 4);
  } else if (!SecureRandomBelow(base / 4 + 1, &cut)) {
    cut = 0;
  }
  return base - cut;
}

bool RetryDue() {
  if (g_sched.retry_waiting.load() == 0) return true;
  return static_cast<int32_t>(TickCount() - g_sched.retry_at.load()) >= 0;
}

// One line per failed call: where, why, and when the next call comes.
void NoteFailedCall() {
  int failures = g_sched.failed_calls.fetch_add(1) + 1;
  uint32_t delay = RetryDelayMs(failures);
  g_sched.retry_at.store(TickCount() + delay);
  g_sched.retry_waiting.store(1);
  char line[512];
  snprintf(line, sizeof line, "Client: %s; next try in %u seconds\n", g_sched.last_failure.c_str(),
           (delay + 999u) / 1000u);
  LogPrint(line);
  PublishCall(false, g_sched.last_failure.c_str(), true, g_sched.retry_at.load());
}

void NoteGoodCall() {
  g_sched.failed_calls.store(0);
  g_sched.retry_waiting.store(0);
  PublishCall(true, "", false, 0);
}

void ShowTransient(const char* text) {
  LogPrint(text);
  if (!Verbose()) LogOverwrite.store(1);
}

// A volunteer with no password leaves its account to whoever names its ID
// and sends one first: before its first call it takes a password of its own,
// of the length the coordinator keeps, stored before the call goes out.
constexpr size_t kGeneratedPasswordLength = 15;

void EnsurePassword() {
  char password[kSettingTextSize];
  ReadSettingText("Password", password, sizeof password);
  if (password[0] != '\0') return;
  std::string fresh = RandomText(kPasswordAlphabet, kGeneratedPasswordLength);
  if (fresh.empty()) {
    LogPrint("Client: no password could be drawn; the call goes without one\n");
    return;
  }
  SetSetting("Password", fresh.c_str());
  LogRecord("Client: no password was set; a random one was made and stored in REVSTACK.INI\n");
}

// Draws when the results of a call answered "No more work" go, counted from now.
void PlanResultCall() {
  uint32_t spread = 0;
  if (!SecureRandomBelow(kResultWaitSpreadMs + 1, &spread)) spread = kResultWaitSpreadMs / 2;
  g_sched.results_due_at = TickCount() + kResultWaitMs + spread;
}

// A result in the outbox is not held back for the hour that "No more work"
// makes the queue wait. Run on the connection thread, outside every guard.
void CheckWaitingResults() {
  if (NoMoreWork.load() == 0 || ConnectWanted.load() != 0) return;
  if (static_cast<int32_t>(TickCount() - g_sched.results_due_at) < 0) return;
  if (OutboxResult()) {
    ConnectWanted.store(1);
  } else {
    PlanResultCall();  // looked at again after another wait
  }
}

// A coordinator whose own queue is off (Ranges 0) is no volunteer: it has
// nothing to deliver and asks for nothing, so it calls nobody, itself least.
bool CallsNobody() { return ReadSettingInt("Server") != 0 && ReadSettingInt("Ranges") == 0; }

void ConnectionThread() {
  PlaceThread(static_cast<pid_t>(gettid()));
  bool told = false;
  for (;;) {
    CheckConnectionWanted();
    do {
      for (int tick = 0; tick < kTicksPerCheck; ++tick) {
        SleepMs(kTickMs);
        if (g_sched.backoff_reset.exchange(0) != 0) g_sched.backoff = 0;
        CheckWaitingResults();
        if (ConnectWanted.load() && CallsNobody()) {
          if (!told) LogPrint("Client: no calls: this coordinator keeps no queue of its own (Ranges=0)\n");
          told = true;
          ConnectWanted.store(0);
        } else if (ConnectWanted.load()) {
          if (g_sched.backoff > 0) {
            g_sched.backoff--;
          } else if (!RetryDue()) {
            // A failed call is followed by the next only after its wait.
          } else if (ClientConnect() != 0) {
            g_sched.backoff = kBackoffTicks;
          } else {
            if (g_sched.last_failure.empty()) {
              NoteGoodCall();
            } else {
              NoteFailedCall();
            }
            SaveLastConnection();
            PlanResultCall();
            ConnectWanted.store(0);
            CheckConnectionWanted();
          }
        }
        g_ticks.fetch_add(1);
        if (Quitting.load()) {
          g_sched.thread_running.store(false);
          return;
        }
      }
    } while (ConnectWanted.load());
  }
}

}  // namespace

void LoadLastConnection() {
  char text[kSettingTextSize];
  ReadSettingText("LastConnection", text, sizeof text);
  uint32_t value = 0;
  for (int i = 0; i < 8 && text[i] != '\0'; ++i) {
    int c = toupper(static_cast<unsigned char>(text[i]));
    if (c >= '0' && c <= '9') {
      value = value << 4 | static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value = value << 4 | static_cast<uint32_t>(c - 'A' + 10);
    }
  }
  g_sched.last_connection.store(value);
}

void SaveLastConnection() {
  if (Quitting.load()) return;
  uint32_t now = GetPackedTime();
  g_sched.last_connection.store(now);
  char text[16];
  snprintf(text, sizeof text, "%08x", now);
  SetSetting("LastConnection", text);
}

uint32_t LastConnection() { return g_sched.last_connection.load(); }

void CheckConnectionWanted() {
  uint32_t now = GetPackedTime();
  uint32_t last = g_sched.last_connection.load();
  int hours = 24 * (static_cast<int>(PackedDay(now)) - static_cast<int>(PackedDay(last))) +
              (static_cast<int>(PackedHour(now)) - static_cast<int>(PackedHour(last)));
  int ranges = ReadSettingInt("Ranges");
  // A volunteer that wants no work has no queue to refill: only the daily
  // rule calls for it, or it would call again right after every call.
  if (ranges > 0 && 2 * QueueCount() <= ranges && (NoMoreWork.load() == 0 || hours > 1)) {
    ConnectWanted.store(1);
  }
  if (hours < 0 || hours >= 24) ConnectWanted.store(1);
}

int ClientConnect() {
  int idle = 0;
  if (!ClientBusy.compare_exchange_strong(idle, 1)) return kAlreadyConnected;
  EnsurePassword();

  bool reuse_set = false;
  int sock = OpenStreamSocket(&reuse_set);
  if (sock < 0) {
    if (g_sched.socket_problem.exchange(1) == 0) LogPrint("Client: cannot open socket\n");
    ClientBusy.store(0);
    return kCannotOpenSocket;
  }
  g_sched.socket_problem.store(0);

  if (!reuse_set) LogPrint("Client: error setting reuse flag.\n");
  ShowTransient("Client: connecting to server\n");
  g_sched.last_failure.clear();

  char host[kSettingTextSize];
  ReadSettingText("ServerHost", host, sizeof host);
  // As the settings line shows it; 0, which only a coordinator's listener
  // takes (any free port), is a call that fails.
  const int32_t port = ReadSettingInt("ServerPort");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // An unresolved name leaves the address 0, which here would reach this
  // machine rather than fail: such a call fails without a connect.
  bool resolved = ResolveHost(host, &address.sin_addr) == 0;
  char where[kSettingTextSize + 32];
  snprintf(where, sizeof where, "the call to %s port %d failed", host, static_cast<int>(port));
  auto failed = [&where](const char* why) { g_sched.last_failure = std::string(where) + " (" + why + ")"; };

  if (!resolved || connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failed(resolved ? strerror(errno) : "host not found");
    LogPrint("Client: connect failed\n");
  } else if (!SetKeepAlive(sock)) {
    failed(strerror(errno));
    LogPrint("Client: setsockopt(SO_KEEPALIVE) failed");
  } else if (!SetNonBlocking(sock)) {
    failed(strerror(errno));
    LogPrint("Client: Couldn't set non-blocking mode");
  } else {
    int result = ClientExchange(sock);
    if (result != 0) {
      char message[96];
      snprintf(message, sizeof message, "Client error: %d (%s)\n", result, ErrorText(result));
      LogRecord(message);
      failed(ErrorText(result));
    }
  }

  ShowTransient("Client: Closing connection...\n");
  close(sock);
  ClientBusy.store(0);
  return 0;
}

void StartConnectionThread() {
  bool idle = false;
  if (!g_sched.thread_running.compare_exchange_strong(idle, true)) return;
  // The thread places itself before its first tick; nothing waits for it.
  try {
    std::thread(ConnectionThread).detach();
  } catch (const std::system_error&) {
    g_sched.thread_running.store(false);  // no thread: a later start may try again
  }
}

bool ConnectionThreadRunning() { return g_sched.thread_running.load(); }

void CallCoordinatorNow() {
  g_sched.retry_waiting.store(0);
  g_sched.backoff_reset.store(1);
  ConnectWanted.store(1);
}

int FailedCallsInARow() { return g_sched.failed_calls.load(); }

uint32_t ConnectionThreadTicks() { return g_ticks.load(); }

void SetRetryCutSeam(uint32_t (*cut)(uint32_t most)) { g_retry_cut.store(cut); }

void ResetScheduler() {
  g_retry_cut.store(nullptr);
  ConnectWanted.store(0);
  NoMoreWork.store(0);
  ClientBusy.store(0);
  g_sched.last_connection.store(0);
  g_sched.socket_problem.store(0);
  g_sched.backoff = 0;
  g_sched.failed_calls.store(0);
  g_sched.retry_waiting.store(0);
  g_sched.retry_at.store(0);
  g_sched.backoff_reset.store(0);
  g_sched.results_due_at = 0;
  g_sched.last_failure.clear();
}
