#include "server/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "files/settingkeys.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "server/statussnapshot.h"
#include "server/users.h"
#include "server/workdb.h"
#include "view/logview.h"
#include "view/quitting.h"

std::atomic<int> StatisticsDue{0};

namespace {

// A connection accepted while its address already held its share of slots:
// it gets no reply until one of them frees, as if it were still in the backlog.
struct WaitingConnection {
  int Socket;
  uint32_t address;  // network order
};

// The coordinator's threads and table. The flags stand for the threads'
// handles: set while a thread runs.
struct ServerState {
  ClientSlot ClientTable[kClientSlots];
  // The first waiting_count entries are in use, oldest first. Each owns its open socket until
  // TakeIntoSlot moves it to a slot or CloseWaiting closes it.
  WaitingConnection waiting[kClientSlots];
  int waiting_count = 0;
  int max_slots_per_address = 0;  // 0: no bound; read when the listener starts
  std::atomic<int> listener_active{0};
  std::atomic<int> clock_active{0};
  std::atomic<int> stop{0};  // StopServer's request, beside Quitting
  std::atomic<int> cycle_ms{100};
  std::atomic<int> port{kProtocolPort};
  std::atomic<int> bound_port{0};        // 0 setting up, -1 failed, else listening
  std::atomic<bool> work_loaded{false};  // set before BoundPort
  uint64_t accepted = 0;                 // connections taken into a slot since the start, for the status page
};
ServerState g_server;

// One operator's request at a time, handed to the listener and answered.
struct OperatorRequest {
  // Guards every field below. A nonzero request with done false is still to be answered; with done
  // true its answer is waiting to be picked up.
  std::mutex lock;
  std::condition_variable answered;
  int request = 0;  // 0: none waiting
  int32_t index = 0;
  int result = 0;
  bool done = false;
};
OperatorRequest g_operator;

// Whether it served one: a served request may have changed the work table.
bool ServeOperatorRequest() {
  int request;
  int32_t index;
  {
    std::lock_guard<std::mutex> hold(g_operator.lock);
    if (g_operator.request == 0 || g_operator.done) return false;
    request = g_operator.request;
    index = g_operator.index;
  }
  int result = kServerRefused;
  char text[96];
  if (request == kServerReload) {
    result = LoadAppendedWork();
    if (result >= 0) {
      snprintf(text, sizeof text, "Server: %d units added to the work table\n", result);
    } else {
      snprintf(text, sizeof text, "Server: REVSTACK.BIN no longer extends the work table; nothing added\n");
    }
  } else if (const WorkRecord* rec = WorkAt(index);
             request == kServerRelease && rec != nullptr && rec->Owner < -1) {
    // Freed, a done unit would be handed out and credited again.
    result = kServerDone;
    snprintf(text, sizeof text, "Server: unit %ld is done; it is not released\n", static_cast<long>(index));
  } else {
    bool ok = SetWorkOwner(index, request == kServerRelease ? 0 : -1);
    result = ok ? 0 : kServerRefused;
    snprintf(text, sizeof text, "Server: unit %ld %s\n", static_cast<long>(index),
             !ok                         ? "unchanged"
             : request == kServerRelease ? "released"
                                         : "withdrawn");
  }
  LogPrint(text);
  {
    std::lock_guard<std::mutex> hold(g_operator.lock);
    g_operator.result = result;
    g_operator.done = true;
  }
  g_operator.answered.notify_all();
  return true;
}

bool Ending() { return Quitting.load() != 0 || g_server.stop.load() != 0; }

int32_t OpenSlots() {
  int32_t n = 0;
  for (const ClientSlot& s : g_server.ClientTable) n += s.Socket != -1 ? 1 : 0;
  return n;
}

int SlotsHeldBy(uint32_t address) {
  int n = 0;
  // A freed slot keeps its old address, so the socket has to be tested too.
  for (const ClientSlot& s : g_server.ClientTable) n += s.Socket != -1 && s.address == address;
  return n;
}

bool AddressAtBound(uint32_t address) {
  // With a bound of 2, an address holding one slot may take another and one holding two must wait.
  return g_server.max_slots_per_address > 0 && SlotsHeldBy(address) >= g_server.max_slots_per_address;
}

void CloseWaiting() {
  for (int i = 0; i < g_server.waiting_count; ++i) close(g_server.waiting[i].Socket);
  g_server.waiting_count = 0;
}

// Puts an accepted connection into the slot and announces it.
void TakeIntoSlot(ClientSlot* slot, int sock, uint32_t address, uint16_t port) {
  ++g_server.accepted;
  char dotted[INET_ADDRSTRLEN] = "?";
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  char text[128];
  snprintf(text, sizeof text, "Server: Receiving data from %s port %d...\n", dotted, port);
  LogPrint(text);
  if (!Verbose()) LogOverwrite = 1;
  ResetClientSlot(slot, sock, WallTime());
  // ResetClientSlot leaves the address alone, and SlotsHeldBy counts by it.
  slot->address = address;
}

// A waiting entry keeps no port, so it is asked from the socket again. The 0 returned on failure
// only reaches the log line.
uint16_t PeerPort(int sock) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
  return ntohs(peer.sin_port);
}

void ListenerThread() {
  g_server.max_slots_per_address = ReadSettingInt("MaxSlotsPerAddress");
  LoadWorkDatabase();
  g_server.work_loaded = WorkDatabaseLoaded();
  const int port = g_server.port.load();
  bool reuse_set = false;
  int sock = OpenStreamSocket(&reuse_set);
  if (sock < 0) {
    LogPrint("Server: cannot open socket\n");
  } else {
    bool ready = false;
    if (!reuse_set) LogPrint("Server: error setting reuse flag.\n");
    // ListenAddress chooses one interface; empty: every interface.
    char listen_on[64];
    ReadSettingText("ListenAddress", listen_on, sizeof listen_on);
    if (!IsIPv4Address(listen_on)) {
      LogPrint("Server: ListenAddress is not an IPv4 address\n");
    } else if (!BindAddress(sock, listen_on, port)) {
      // Which address and port, and why: a port taken by another program
      // and one that needs privileges call for different mends.
      char text[160];
      snprintf(text, sizeof text, "Server: bind failed for %s port %d: %s\n",
               listen_on[0] != '\0' ? listen_on : "0.0.0.0", port, strerror(errno));
      LogPrint(text);
    } else if (!StartListening(sock)) {
      LogPrint("Server: listen failed\n");
    } else if (!SetKeepAlive(sock)) {
      LogPrint("Server: setsockopt(SO_KEEPALIVE) failed");
    } else if (!SetNonBlocking(sock)) {
      LogPrint("Server: Couldn't set non-blocking mode");
    } else {
      ready = true;
    }
    if (ready) {
      const int bound = BoundPort(sock);
      sockaddr_in address{};
      if (!FindLocalAddress(&address)) LogPrint("Server: unable to get local IP\n");
      char dotted[INET_ADDRSTRLEN] = "0.0.0.0";
      inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
      char text[128];
      snprintf(text, sizeof text, "Server: local IP address is %s port %d...\n", dotted, bound);
      LogPrint(text);
      LogPrint("Waiting for data...\n");
      if (!Verbose()) LogOverwrite = 1;
      ResetClientTable();
      g_server.accepted = 0;
      StatusBegin(bound, kClientSlots);
      g_server.bound_port = bound;
      while (!Ending()) {
        SleepMs(static_cast<uint32_t>(g_server.cycle_ms.load()));
        const bool served = ServeOperatorRequest();
        AcceptClient(sock);
        const int32_t busy = OpenSlots();
        bool statistics = false;
        if (busy != 0) {
          PollClients();
        } else if (StatisticsDue.load() != 0) {
          LogPrint("Computing statistics\n");
          ComputeStatistics();
          StatisticsDue = 0;
          statistics = true;
        }
        // Counted after the poll, so a conversation that just ended shows.
        StatusCycle(OpenSlots(), g_server.accepted, busy != 0 || statistics || served);
      }
      StatusEnd();
    }
    close(sock);
  }
  CloseWaiting();
  if (g_server.bound_port.load() == 0) g_server.bound_port = -1;
  ReleaseWorkDatabase();
  ReleaseUsers();
  g_server.listener_active = 0;
}

void ClockThread() {
  uint32_t reference = GetPackedTime();
  for (;;) {
    // Ten short sleeps instead of one long one: at 100 ms the hour is checked about once a second,
    // yet an ending is noticed within one cycle.
    for (int i = 0; i < 10; ++i) {
      SleepMs(static_cast<uint32_t>(g_server.cycle_ms.load()));
      if (Ending()) {
        g_server.clock_active = 0;
        return;
      }
    }
    const uint32_t now = GetPackedTime();
    if (PackedHour(now) != PackedHour(reference)) {
      StatisticsDue = 1;
      reference = now;
    }
  }
}

bool StartThreads() {
  if (g_server.listener_active.load() != 0 || g_server.clock_active.load() != 0) return false;
  // The first idle cycle after a start computes statistics without waiting for the hour to change.
  StatisticsDue = 1;
  g_server.bound_port = 0;
  // Both flags are set here, not by the threads, so that a stop or a second start right after this
  // call already sees them running.
  g_server.clock_active = 1;
  g_server.listener_active = 1;
  // Not awaited at shutdown: each ends by itself on Quitting.
  std::thread(ClockThread).detach();
  std::thread(ListenerThread).detach();
  return true;
}

}  // namespace

void StartServer() {
  g_server.port = ReadSettingInt("ServerPort");
  g_server.cycle_ms = 100;
  StartThreads();
}

int StartServerOnPort(int port, int cycle_ms) {
  if (g_server.listener_active.load() != 0 || g_server.clock_active.load() != 0) return -1;
  g_server.stop = 0;
  g_server.port = port;
  // At least 1 ms, so that neither thread loops without a pause.
  g_server.cycle_ms = cycle_ms > 0 ? cycle_ms : 1;
  if (!StartThreads()) return -1;
  while (g_server.bound_port.load() == 0) SleepMs(1);
  return g_server.bound_port.load() > 0 ? g_server.bound_port.load() : -1;
}

void StopServer() {
  // Both threads must be gone before the lines below, which close sockets and release tables
  // without a lock.
  g_server.stop = 1;
  while (g_server.listener_active.load() != 0 || g_server.clock_active.load() != 0) SleepMs(1);
  for (ClientSlot& slot : g_server.ClientTable) {
    if (slot.Socket != -1) close(slot.Socket);
  }
  CloseWaiting();
  ResetClientTable();
  ReleaseWorkDatabase();
  ReleaseUsers();
  StatisticsDue = 0;
  g_server.bound_port = 0;
  // StartServer does not clear this flag; left set, it would end the next server's threads at
  // once.
  g_server.stop = 0;
}

int AskServer(int request, int32_t index, int timeout_ms) {
  // bound_port keeps its number after the listener ends, so the active flag is tested as well.
  if (g_server.bound_port.load() <= 0 || g_server.listener_active.load() == 0) return kServerNotRunning;
  std::unique_lock<std::mutex> hold(g_operator.lock);
  g_operator.request = request;
  g_operator.index = index;
  g_operator.done = false;
  bool done = g_operator.answered.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                           [] { return g_operator.done; });
  // A timeout reads as not running, although the listener may already have taken the request and
  // still carry it out.
  int result = done ? g_operator.result : kServerNotRunning;
  // Takes back a request that nobody has picked up yet.
  g_operator.request = 0;
  g_operator.done = false;
  return result;
}

int ServerStartResult(bool* work_loaded) {
  // The port is read first: the listener stores work_loaded before it, so a nonzero port comes
  // with a settled flag.
  int port = g_server.bound_port.load();
  if (work_loaded != nullptr) *work_loaded = g_server.work_loaded.load();
  return port;
}

ClientSlot* ClientTableSlot(int index) {
  if (index < 0 || index >= kClientSlots) return nullptr;
  return &g_server.ClientTable[index];
}

void ResetClientTable() {
  for (ClientSlot& slot : g_server.ClientTable) slot.Socket = -1;
  ForgetAddresses();
}

namespace {

// A slot silent this long may be given up to a newcomer once every slot is
// busy; an honest volunteer answers within a cycle or two.
constexpr time_t kGiveUpIdleSeconds = 30;
// Accepts in one cycle at most: every slot filled twice over, so that a flood
// cannot keep the listener from its poll.
constexpr int kAcceptsPerCycle = 2 * kClientSlots;

ClientSlot* FreeSlot() {
  for (ClientSlot& s : g_server.ClientTable) {
    if (s.Socket == -1) return &s;
  }
  return nullptr;
}

bool ConnectionPending(int listen_socket) {
  pollfd p = {listen_socket, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Every slot busy and a newcomer at the door: the slot longest without a
// complete line goes, once it has been silent for kGiveUpIdleSeconds.
ClientSlot* GiveUpIdlest() {
  ClientSlot* idlest = nullptr;
  for (ClientSlot& s : g_server.ClientTable) {
    if (s.Socket != -1 && (idlest == nullptr || s.last_line_at < idlest->last_line_at)) idlest = &s;
  }
  const time_t now = WallTime();
  if (idlest == nullptr || now - idlest->last_line_at < kGiveUpIdleSeconds) return nullptr;
  LogPrint("Server: every slot is busy; the longest silent connection is given up\n");
  idlest->Now = now;
  idlest->volunteer_gone = true;
  EndConversation(idlest, kTimeout);
  return idlest;
}

// A waiting connection whose address has a slot to spare comes first, in the
// order they arrived.
bool PromoteWaiting(ClientSlot* slot) {
  for (int i = 0; i < g_server.waiting_count; ++i) {
    const WaitingConnection w = g_server.waiting[i];
    if (AddressAtBound(w.address)) continue;
    for (int j = i + 1; j < g_server.waiting_count; ++j) g_server.waiting[j - 1] = g_server.waiting[j];
    --g_server.waiting_count;
    TakeIntoSlot(slot, w.Socket, w.address, PeerPort(w.Socket));
    return true;
  }
  return false;
}

}  // namespace

void AcceptClient(int listen_socket) {
  // Every connection that waits is taken each cycle: one a cycle let a stream
  // of short connections from one address keep every other address waiting.
  for (int taken = 0; taken < kAcceptsPerCycle; ++taken) {
    ClientSlot* slot = FreeSlot();
    if (slot == nullptr && ConnectionPending(listen_socket)) slot = GiveUpIdlest();
    // With every slot busy the connection waits in the listen backlog.
    if (slot == nullptr) return;
    if (PromoteWaiting(slot)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int sock =
        accept4(listen_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (sock < 0) {
      ResetClientSlot(slot, -1, WallTime());
      return;
    }
    SetKeepAlive(sock);
    if (AddressAtBound(peer.sin_addr.s_addr)) {
      // The waiting room is as large as the table; beyond it the connection
      // is refused, as a full backlog would.
      if (g_server.waiting_count < kClientSlots) {
        g_server.waiting[g_server.waiting_count++] = WaitingConnection{sock, peer.sin_addr.s_addr};
      } else {
        close(sock);
      }
      continue;
    }
    TakeIntoSlot(slot, sock, peer.sin_addr.s_addr, ntohs(peer.sin_port));
  }
}

void PollClients() {
  for (ClientSlot& slot : g_server.ClientTable) {
    if (slot.Socket == -1) continue;
    const int code = ServeClient(&slot);
    if (code != 0) EndConversation(&slot, code);
  }
}
