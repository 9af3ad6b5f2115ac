#include "support/locknames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/instancelock.h"

int HoldFolderLock() {
  int fd = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // A lock belongs to its open file: this one is apart from the program's.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
