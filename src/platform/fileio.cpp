#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct FileFault {
  FileStep step;
  int skip;
  int error;
  std::string path_part;
  int count;  // -1: until cleared
};

struct FaultSeam {
  std::mutex lock;
  std::vector<FileFault> faults;  // guarded by lock
  size_t write_limit = 0;         // guarded by lock; 0: no limit
  std::string write_limit_path;   // guarded by lock
  size_t read_limit = 0;          // guarded by lock; 0: no limit
  std::string read_limit_path;    // guarded by lock
  std::atomic<bool> armed{false};
};
FaultSeam g_seam;

bool Matches(const std::string& path_part, const char* path) {
  return path_part.empty() || (path != nullptr && strstr(path, path_part.c_str()) != nullptr);
}

void UpdateArmed() {
  g_seam.armed.store(!g_seam.faults.empty() || g_seam.write_limit != 0 || g_seam.read_limit != 0,
                     std::memory_order_release);
}

// The bytes the next write on path may take (len when no limit applies).
size_t WriteLength(const char* path, size_t len) {
  if (!g_seam.armed.load(std::memory_order_acquire)) return len;
  std::lock_guard<std::mutex> hold(g_seam.lock);
  if (g_seam.write_limit == 0 || !Matches(g_seam.write_limit_path, path)) return len;
  return len < g_seam.write_limit ? len : g_seam.write_limit;
}

// The bytes the next read on path may take (len when no limit applies).
size_t ReadLength(const char* path, size_t len) {
  if (!g_seam.armed.load(std::memory_order_acquire)) return len;
  std::lock_guard<std::mutex> hold(g_seam.lock);
  if (g_seam.read_limit == 0 || !Matches(g_seam.read_limit_path, path)) return len;
  return len < g_seam.read_limit ? len : g_seam.read_limit;
}

// True when an armed fault takes this call; errno is then set.
bool Faulted(FileStep step, const char* path) {
  if (!g_seam.armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> hold(g_seam.lock);
  for (size_t i = 0; i < g_seam.faults.size(); ++i) {
    FileFault& f = g_seam.faults[i];
    if (f.step != step || !Matches(f.path_part, path)) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    const int error = f.error;
    if (f.count > 0 && --f.count == 0) g_seam.faults.erase(g_seam.faults.begin() + static_cast<long>(i));
    UpdateArmed();
    errno = error;
    return true;
  }
  return false;
}

int Sync(int fd, const char* path) {
  if (Faulted(FileStep::kSync, path)) return -1;
  return fdatasync(fd);
}

int Rename(const char* from, const char* to) {
  if (Faulted(FileStep::kRename, to)) return -1;
  return rename(from, to);
}

// Closes fd after steps that gave ok: false when they failed or the close
// fails, with errno the first failure's.
bool CloseAfter(int fd, bool ok) {
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  errno = error;
  return ok;
}

}  // namespace

bool WriteAllBytes(int fd, const char* data, size_t len, const char* path) {
  while (len > 0) {
    // An injected fault stands for the call's result, so it meets the same rules.
    ssize_t n = Faulted(FileStep::kWrite, path) ? -1 : write(fd, data, WriteLength(path, len));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, const void* data, size_t len, off_t offset, const char* path) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = Faulted(FileStep::kWrite, path) ? -1 : pwrite(fd, p, WriteLength(path, len), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool ReadAllAt(int fd, void* data, size_t len, off_t offset, size_t* got, const char* path) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < len) {
    ssize_t n =
        Faulted(FileStep::kRead, path) ? -1 : pread(fd, p + done, ReadLength(path, len - done), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    offset += n;
  }
  *got = done;
  return true;
}

bool ReadWholeFile(const char* path, std::string* out, bool* opened) {
  out->clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (opened != nullptr) *opened = fd >= 0;
  if (fd < 0) return false;
  struct stat st;
  // One byte more than the size says, so that the end shows as a read of
  // nothing; a file that grows while it is read is read on.
  size_t room = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  std::string text(room, '\0');
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    if (!ReadAllAt(fd, text.data() + have, text.size() - have, static_cast<off_t>(have), &got, path)) {
      return CloseAfter(fd, false);
    }
    have += got;
    if (have < text.size()) break;
    text.resize(text.size() * 2);
  }
  text.resize(have);
  out->swap(text);
  return CloseAfter(fd, true);
}

bool WriteFileAt(const char* path, const void* data, size_t len, off_t offset) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  return CloseAfter(fd, WriteAllAt(fd, data, len, offset, path));
}

bool RewriteInPlace(const char* path, const void* data, size_t len) {
  int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAllAt(fd, data, len, 0, path);
  if (ok && ftruncate(fd, static_cast<off_t>(len)) != 0) ok = false;
  if (ok && Sync(fd, path) != 0) ok = false;
  return CloseAfter(fd, ok);
}

FileReplacement::~FileReplacement() { Abandon(); }

void FileReplacement::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (temp_ != nullptr) unlink(temp_);
  free(temp_);
  free(path_);
  temp_ = nullptr;
  path_ = nullptr;
}

bool FileReplacement::Open(const char* path, const char* suffix, mode_t mode, bool exact_mode) {
  Abandon();
  failed_ = false;
  path_ = strdup(path);
  size_t size = strlen(path) + strlen(suffix) + 1;
  temp_ = static_cast<char*>(malloc(size));
  if (path_ == nullptr || temp_ == nullptr) {
    free(temp_);
    temp_ = nullptr;
    Abandon();
    errno = ENOMEM;
    return false;
  }
  snprintf(temp_, size, "%s%s", path, suffix);
  fd_ = open(temp_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd_ < 0) {
    int error = errno;
    free(temp_);
    temp_ = nullptr;  // not ours: nothing to remove
    Abandon();
    errno = error;
    return false;
  }
  if (exact_mode && fchmod(fd_, mode) != 0) {
    int error = errno;
    Abandon();
    errno = error;
    return false;
  }
  return true;
}

bool FileReplacement::Write(const void* data, size_t len) {
  if (fd_ < 0 || failed_) {
    errno = fd_ < 0 ? EBADF : error_;
    return false;
  }
  if (!WriteAllBytes(fd_, static_cast<const char*>(data), len, path_)) {
    failed_ = true;
    error_ = errno;
    return false;
  }
  return true;
}

bool FileReplacement::Commit() {
  if (fd_ < 0 || failed_) {
    int error = fd_ < 0 ? EBADF : error_;
    Abandon();
    errno = error;
    return false;
  }
  bool ok = CloseAfter(fd_, Sync(fd_, path_) == 0);
  int error = errno;
  fd_ = -1;
  if (ok && Rename(temp_, path_) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) {
    free(temp_);  // renamed: nothing left to remove
    temp_ = nullptr;
  }
  Abandon();
  if (!ok) errno = error;
  return ok;
}

bool ReplaceFile(const char* path, const char* suffix, const void* data, size_t len, mode_t mode,
                 bool exact_mode) {
  FileReplacement file;
  return file.Open(path, suffix, mode, exact_mode) && file.Write(data, len) && file.Commit();
}

bool AppendCrLf(const char* path, const char* text, mode_t mode, bool* opened) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') out.push_back('\r');
    out.push_back(*p);
  }
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (opened != nullptr) *opened = fd >= 0;
  if (fd < 0) return false;
  struct stat before;
  const bool sized = fstat(fd, &before) == 0;
  bool ok = WriteAllBytes(fd, out.data(), out.size(), path);
  int error = errno;
  // Whatever part of the text went out is taken back; the error reported
  // stays the write's.
  if (!ok && sized) static_cast<void>(ftruncate(fd, before.st_size) == 0);
  errno = error;
  return CloseAfter(fd, ok);
}

void InjectFileFault(FileStep step, int skip, int error, const char* path_part, int count) {
  std::lock_guard<std::mutex> hold(g_seam.lock);
  if (error != 0 && count != 0) {
    g_seam.faults.push_back(FileFault{step, skip < 0 ? 0 : skip, error, path_part ? path_part : "", count});
  }
  UpdateArmed();
}

void LimitFileWrites(size_t max_bytes, const char* path_part) {
  std::lock_guard<std::mutex> hold(g_seam.lock);
  g_seam.write_limit = max_bytes;
  g_seam.write_limit_path = path_part ? path_part : "";
  UpdateArmed();
}

void LimitFileReads(size_t max_bytes, const char* path_part) {
  std::lock_guard<std::mutex> hold(g_seam.lock);
  g_seam.read_limit = max_bytes;
  g_seam.read_limit_path = path_part ? path_part : "";
  UpdateArmed();
}

void ClearFileFaults() {
  std::lock_guard<std::mutex> hold(g_seam.lock);
  g_seam.faults.clear();
  g_seam.write_limit = 0;
  g_seam.write_limit_path.clear();
  g_seam.read_limit = 0;
  g_seam.read_limit_path.clear();
  UpdateArmed();
}
