#include "server/users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fileio.h"
#include "server/writefailures.h"
#include "view/logview.h"

namespace {

// The registry: the image of USERS.DAT. Touched by the listener thread only.
struct UserRegistry {
  std::vector<UserRecord> table;
  // False when the file could not be read: its records are unknown, so
  // nothing may be written over them.
  bool loaded = false;
};
UserRegistry g_users;

void ReportReadFailure(int error) {
  char text[160];
  snprintf(text, sizeof text, "Server: cannot read %s: %s; nobody can register\n", kUsersFile,
           strerror(error));
  LogPrint(text);
}

// Takes the file's whole image as records; a partial record at the end is ignored.
void TakeTable(const std::string& image) {
  size_t count = image.size() / sizeof(UserRecord);
  g_users.table.resize(count);
  if (count > 0) memcpy(g_users.table.data(), image.data(), count * sizeof(UserRecord));
  g_users.loaded = true;
}

}  // namespace

void LoadUsers() {
  g_users.table.clear();
  g_users.loaded = false;
  std::string image;
  if (!ReadWholeFile(kUsersFile, &image)) {
    // Only a missing file is created: an existing one we cannot read is never
    // truncated, since it holds every volunteer's password and credit.
    if (errno != ENOENT) {
      ReportReadFailure(errno);
      return;
    }
    int wfd = open(kUsersFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (wfd < 0) {
      // A read-only folder, say: nobody can be registered, and the log says why.
      ReportWriteFailure(kUsersFile, errno);
      return;
    }
    UserRecord placeholder;
    memset(&placeholder, 0, sizeof placeholder);
    bool ok = WriteAllAt(wfd, &placeholder, sizeof placeholder, 0, kUsersFile);
    int error = errno;
    if (close(wfd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) {
      // A registry without its placeholder would number every user wrongly.
      unlink(kUsersFile);
      ReportWriteFailure(kUsersFile, error);
      return;
    }
    if (!ReadWholeFile(kUsersFile, &image)) {
      ReportReadFailure(errno);
      return;
    }
  }
  TakeTable(image);
}

int32_t NewUser() {
  // With the file unread (or never made) its users are unknown: any ID handed
  // out could be an existing volunteer's, so nobody is registered.
  if (!g_users.loaded) return -1;
  int32_t n = static_cast<int32_t>(g_users.table.size());
  UserRecord rec;
  memset(&rec, 0, sizeof rec);
  rec.Created = GetPackedTime();
  // Written at the record's own offset rather than appended, so that stray
  // bytes after the last whole record cannot shift it away from its ID.
  const off_t offset = static_cast<off_t>(n) * static_cast<off_t>(sizeof rec);
  int fd = open(kUsersFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    ReportWriteFailure(kUsersFile, errno);
    return -1;
  }
  struct stat before;
  const bool sized = fstat(fd, &before) == 0;
  // An ID is only handed out once its record is written.
  const bool stored = WriteAllAt(fd, &rec, sizeof rec, offset, kUsersFile);
  const int error = errno;
  if (!stored) {
    // No part of a record is left behind where a whole one was not.
    if (sized && before.st_size <= offset) static_cast<void>(ftruncate(fd, before.st_size) == 0);
    ReportWriteFailure(kUsersFile, error);
  }
  close(fd);
  if (!stored) return -1;
  NoteWriteSucceeded(kUsersFile);
  g_users.table.push_back(rec);
  return n;
}

bool StoreUser(int32_t id, const UserRecord& changed) {
  UserRecord* rec = FindUser(id);
  if (!rec) return false;
  UserRecord stamped = changed;
  stamped.Updated = GetPackedTime();
  if (g_users.loaded) {
    if (!WriteFileAt(kUsersFile, &stamped, sizeof stamped,
                     static_cast<off_t>(id) * static_cast<off_t>(sizeof stamped))) {
      ReportWriteFailure(kUsersFile, errno);
      return false;
    }
    NoteWriteSucceeded(kUsersFile);
  }
  *rec = stamped;
  return true;
}

bool SaveUser(int32_t id) {
  UserRecord* rec = FindUser(id);
  return rec != nullptr && StoreUser(id, *rec);
}

UserRecord* FindUser(int32_t id) {
  if (id < 1 || static_cast<size_t>(id) >= g_users.table.size()) return nullptr;
  return &g_users.table[static_cast<size_t>(id)];
}

int32_t UserCount() { return static_cast<int32_t>(g_users.table.size()); }

void ReleaseUsers() {
  g_users.loaded = false;
  g_users.table.clear();
  g_users.table.shrink_to_fit();
}
