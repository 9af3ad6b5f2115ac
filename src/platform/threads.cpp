#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackFactor = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kStackFactor = 8;
#else
constexpr size_t kStackFactor = 1;
#endif
#else
constexpr size_t kStackFactor = 1;
#endif

// A pending injected failure: how many creations still succeed, and the error.
std::atomic<int> g_fault_skip{0};
std::atomic<int> g_fault_error{0};

int TakeInjectedFault() {
  if (g_fault_error.load() == 0) return 0;
  if (g_fault_skip.fetch_sub(1) > 0) return 0;
  return g_fault_error.exchange(0);
}

}  // namespace

// Shared by the creator and the new thread; whichever lets go last frees it.
struct ThreadGate {
  void (*body)(void*) = nullptr;
  void* arg = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  pid_t tid = 0;        // set by the new thread once it runs
  bool opened = false;  // set by OpenThreadGate
  bool run = false;
  std::shared_ptr<ThreadGate> self;  // the creator's reference, dropped when the gate opens
};

namespace {

void* GatedStart(void* raw) {
  auto* start = static_cast<std::shared_ptr<ThreadGate>*>(raw);
  std::shared_ptr<ThreadGate> gate = std::move(*start);
  delete start;
  bool run;
  {
    std::unique_lock<std::mutex> hold(gate->lock);
    gate->tid = CurrentThreadId();
    gate->changed.notify_all();
    gate->changed.wait(hold, [&] { return gate->opened; });
    run = gate->run;
  }
  void (*body)(void*) = gate->body;
  void* arg = gate->arg;
  gate.reset();
  if (run) body(arg);
  return nullptr;
}

}  // namespace

namespace {

int CreateHere(size_t stack_size, void (*body)(void*), void* arg, ThreadGate** gate_out, pid_t* tid) {
  auto gate = std::make_shared<ThreadGate>();
  gate->body = body;
  gate->arg = arg;

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    // A size below the system's minimum is refused; the default stack then serves.
    pthread_attr_setstacksize(&attr, stack_size * kStackFactor);
  }
  auto* start = new (std::nothrow) std::shared_ptr<ThreadGate>(gate);
  if (start == nullptr) {
    pthread_attr_destroy(&attr);
    return ENOMEM;
  }
  pthread_t thread;
  rc = pthread_create(&thread, &attr, GatedStart, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return rc;
  }
  {
    std::unique_lock<std::mutex> hold(gate->lock);
    gate->changed.wait(hold, [&] { return gate->tid != 0; });
    *tid = gate->tid;
  }
  gate->self = gate;
  *gate_out = gate.get();
  return 0;
}

// A thread inherits its creator's policy and nice value, and a thread
// without privilege cannot return from the idle policy or a higher nice
// value. So once started, one thread at the program's normal level creates
// every gated thread, whoever asks, and each then gets exactly the level its
// placement sets.
struct SpawnRequest {
  size_t stack_size;
  void (*body)(void*);
  void* arg;
  ThreadGate* gate = nullptr;
  pid_t tid = 0;
  int rc = 0;
  bool done = false;
};

struct Spawner {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<SpawnRequest*> requests;
  std::atomic<pid_t> tid{0};
};
// Never destroyed: the spawner waits on it until the process ends, and
// destroying a condition variable with a waiter blocks the exit.
Spawner& g_spawner = *new Spawner;

void* SpawnerLoop(void*) {
  g_spawner.tid.store(CurrentThreadId());
  std::unique_lock<std::mutex> hold(g_spawner.lock);
  for (;;) {
    g_spawner.changed.wait(hold, [] { return !g_spawner.requests.empty(); });
    SpawnRequest* request = g_spawner.requests.front();
    g_spawner.requests.pop_front();
    hold.unlock();
    int rc = CreateHere(request->stack_size, request->body, request->arg, &request->gate, &request->tid);
    hold.lock();
    request->rc = rc;
    request->done = true;
    g_spawner.changed.notify_all();
  }
}

}  // namespace

bool StartThreadSpawner() {
  if (g_spawner.tid.load() != 0) return true;
  // A forked child has no spawner: it creates its threads itself.
  static const int at_fork = pthread_atfork(nullptr, nullptr, [] { g_spawner.tid.store(0); });
  (void)at_fork;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, SpawnerLoop, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  while (g_spawner.tid.load() == 0) sched_yield();
  return true;
}

int CreateGatedThread(size_t stack_size, void (*body)(void*), void* arg, ThreadGate** gate_out, pid_t* tid) {
  if (int fault = TakeInjectedFault()) return fault;
  const pid_t spawner = g_spawner.tid.load();
  if (spawner == 0 || spawner == CurrentThreadId()) return CreateHere(stack_size, body, arg, gate_out, tid);
  SpawnRequest request{stack_size, body, arg};
  std::unique_lock<std::mutex> hold(g_spawner.lock);
  g_spawner.requests.push_back(&request);
  g_spawner.changed.notify_all();
  g_spawner.changed.wait(hold, [&] { return request.done; });
  if (request.rc != 0) return request.rc;
  *gate_out = request.gate;
  *tid = request.tid;
  return 0;
}

void OpenThreadGate(ThreadGate* gate, bool run) {
  std::shared_ptr<ThreadGate> keep = std::move(gate->self);
  std::lock_guard<std::mutex> hold(keep->lock);
  keep->opened = true;
  keep->run = run;
  keep->changed.notify_all();
}

pid_t CurrentThreadId() { return gettid(); }

void InjectThreadCreateFault(int skip, int error) {
  g_fault_error.store(0);
  g_fault_skip.store(skip);
  g_fault_error.store(error);
}
