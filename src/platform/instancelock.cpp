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

constexpr int kNoLockFile = -2;  // the folder can hold no lock file (see OpenLockFile)
constexpr const char* kStandInLockFile = "REVSTACK.INI";
int g_lock_file = -1;
int g_lock_fd = -1;  // the knock socket
int g_lock_error = 0;
std::atomic<uint32_t> g_activation_delay{750};

// A folder that takes no new file (read-only, or not ours to write) cannot
// hold a lock file of its own: an existing one is locked as it is, or else
// the settings file, which is its owner's alone; a folder with neither is
// one this copy cannot use, and start-up says so.
int OpenLockFile(bool* none) {
  *none = false;
  int fd = open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EACCES && errno != EROFS)) return fd;
  struct stat st;
  if (lstat(kLockFile, &st) == 0) return open(kLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  fd = open(kStandInLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
    close(fd);
    fd = -1;
  }
  *none = fd < 0;
  return fd;
}

int Fail(int fd, int error) {
  if (fd >= 0) close(fd);
  g_lock_error = error;
  return kLockFailed;
}

}  // namespace

int CreateInstanceLock() {
  if (g_lock_file != -1) return kLockAcquired;
  // Never through a link, and only a file of our own: another user who could
  // open or lock it would keep this copy from starting.
  bool none = false;
  int fd = OpenLockFile(&none);
  if (fd < 0 && none) {
    g_lock_file = kNoLockFile;
    return kLockAcquired;
  }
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
  // The lock is ours, so a socket file left by a killed copy may go. Without
  // the socket (a folder that takes no new file) a second copy's knock fails,
  // and it ends all the same.
  g_lock_file = fd;
  g_lock_fd = ListenLocal(kKnockSocket);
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
