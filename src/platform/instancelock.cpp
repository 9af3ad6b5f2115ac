#include "platform/instancelock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace {

int g_lock_fd = -1;
std::atomic<uint32_t> g_activation_delay{750};

// The abstract socket address of the lock: a NUL, then the lock name.
socklen_t LockAddress(int32_t key, sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  char name[32];
  InstanceLockName(key, name, sizeof(name));
  size_t length = strlen(name);
  memcpy(address->sun_path + 1, name, length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

void InstanceLockName(int32_t key, char* out, size_t size) {
  snprintf(out, size, "TRI %ld", static_cast<long>(key));
}

int CreateInstanceLock(int32_t key) {
  if (g_lock_fd >= 0) return kLockAcquired;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return kLockFailed;
  sockaddr_un address;
  socklen_t length = LockAddress(key, &address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    int error = errno;
    close(fd);
    return error == EADDRINUSE ? kLockHeld : kLockFailed;
  }
  if (listen(fd, 8) != 0) {
    close(fd);
    return kLockFailed;
  }
  g_lock_fd = fd;
  return kLockAcquired;
}

int InstanceLockFd() { return g_lock_fd; }

int AcceptInstanceRequests() {
  if (g_lock_fd < 0) return 0;
  int requests = 0;
  for (;;) {
    int peer = accept4(g_lock_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any local user can reach an abstract socket: only our own user may ask.
    struct ucred credentials;
    socklen_t size = sizeof(credentials);
    if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid()) {
      ++requests;
    }
    close(peer);
  }
  return requests;
}

void CloseInstanceLock() {
  if (g_lock_fd >= 0) close(g_lock_fd);
  g_lock_fd = -1;
}

bool ActivateFirstCopy(int32_t key) {
  SleepMs(g_activation_delay.load());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  socklen_t length = LockAddress(key, &address);
  bool reached = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  if (reached) send(fd, "SHOW\n", 5, MSG_NOSIGNAL);
  close(fd);
  return reached;
}

void SetActivationDelay(uint32_t ms) { g_activation_delay = ms; }
