#include "tools/runningcopy.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/localsocket.h"
#include "shell/control.h"
#include "shell/startup.h"

bool EnterCopyFolder(const char* tool, const char* folder) {
  if (folder == nullptr) {
    if (EnterDefaultWorkingFolder() == 0) return true;
    fprintf(stderr, "revstack-tool %s: no default working folder; give one with -W\n", tool);
    return false;
  }
  if (chdir(folder) != 0) {
    fprintf(stderr, "revstack-tool %s: cannot enter %s: %s\n", tool, folder, strerror(errno));
    return false;
  }
  return true;
}

AskResult AskRunningCopy(const std::string& request, std::string* answer) {
  int fd = ConnectLocal(ControlSocketName());
  // The socket file of another user's copy is closed to us.
  if (fd < 0) return errno == EACCES ? kNotOurs : kNoCopy;
  // Talk only to our own user's copy.
  if (PeerUid(fd) != static_cast<long>(getuid())) {
    close(fd);
    return kNotOurs;
  }
  bool ok = WriteLocal(fd, request + "\n") && ReadLocalLine(fd, 8u << 20, 15000, answer);
  close(fd);
  return ok ? kAsked : kNoAnswer;
}
