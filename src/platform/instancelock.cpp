#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/clock.h"
#include "platform/localsocket.h"

namespace {

int g_lock_file = -1;
int g_lock_fd = -1;  // the knock socket
int g_lock_error = 0;
std::atomic<uint32_t> g_activation_delay{750};

int Fail(int fd, int error) {
  if (fd >= 0) close(fd);
  g_lock_error = error;
  return kLockFailed;
}

}  // namespace

int CreateInstanceLock() {
  if (g_lock_file >= 0) return kLockAcquired;
  // Never through a link, and only a file of our own: another user who could
  // open or lock it would keep this copy from starting.
  int fd = open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(-1, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(fd, errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return Fail(fd, EPERM);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return kLockHeld;
    g_lock_error = error;
    return kLockFailed;
  }
  // The lock is ours, so a socket file left by a killed copy may go.
  int knock = ListenLocal(kKnockSocket);
  if (knock < 0) return Fail(fd, errno);
  g_lock_file = fd;
  g_lock_fd = knock;
  return kLockAcquired;
}

int InstanceLockError() { return g_lock_error; }

int InstanceLockFd() { return g_lock_fd; }

int AcceptInstanceRequests() {
  if (g_lock_fd < 0) return 0;
  int requests = 0;
  for (int peer; (peer = AcceptLocal(g_lock_fd)) >= 0;) {
    // The socket file is the owner's alone; the peer is checked all the same.
    if (PeerUid(peer) == static_cast<long>(getuid())) ++requests;
    close(peer);
  }
  return requests;
}

void CloseInstanceLock() {
  if (g_lock_fd >= 0) {
    close(g_lock_fd);
    unlink(kKnockSocket);
  }
  g_lock_fd = -1;
  if (g_lock_file >= 0) close(g_lock_file);
  g_lock_file = -1;
}

bool ActivateFirstCopy() {
  SleepMs(g_activation_delay.load());
  int fd = ConnectLocal(kKnockSocket);
  if (fd < 0) return false;
  send(fd, "SHOW\n", 5, MSG_NOSIGNAL);
  close(fd);
  return true;
}

void SetActivationDelay(uint32_t ms) { g_activation_delay = ms; }
