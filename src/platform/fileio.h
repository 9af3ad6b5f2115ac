// Reading and writing files: the one reader (a whole file, records at an
// offset), whole writes, whole-file replacement, CR LF appends and in-place
// record writes, with one rule for interrupted calls and one fault seam, so
// that a full disk, an I/O error or short reads can be tried on every file.
//
// Every function returns false on failure with errno set (the fault seam
// sets the injected value). Callable from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Reads up to len bytes at offset (pread), going on after short reads and
// interrupted calls, until len bytes or the end of the file; *got tells how
// many came. False on the first real error. path names the file for the
// fault seam.
bool ReadAllAt(int fd, void* data, size_t len, off_t offset, size_t* got, const char* path = nullptr);

// The whole file at path into *out. False when it cannot be opened (errno
// ENOENT: there is none) or read; *out is then empty. *opened (when given)
// tells whether the file could be opened at all.
bool ReadWholeFile(const char* path, std::string* out, bool* opened = nullptr);

// Writes all len bytes, going on after a short write or an interrupted call;
// false on the first real error. path names the file for the fault seam
// (nullptr: only faults that name no file apply).
bool WriteAllBytes(int fd, const char* data, size_t len, const char* path = nullptr);

// The same at a fixed offset (pwrite), for records written in place.
bool WriteAllAt(int fd, const void* data, size_t len, off_t offset, const char* path = nullptr);

// Opens path (never created) and writes len bytes at offset.
bool WriteFileAt(const char* path, const void* data, size_t len, off_t offset);

// Replaces a file's content through a temporary file path + suffix in the
// same folder, written piece by piece: Open, Write..., Commit (fdatasync,
// close, rename). Until the rename the old file is untouched, so on any
// failure it keeps its content; the temporary is then removed (also when the
// replacement is dropped without Commit). A new file gets mode (less the
// umask); with exact_mode the mode is also forced on a temporary an earlier
// crash left. The temporary is never followed through a symbolic link.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  bool Open(const char* path, const char* suffix, mode_t mode, bool exact_mode = false);
  bool Write(const void* data, size_t len);
  bool Commit();

 private:
  void Abandon();
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;
  char* path_ = nullptr;
  char* temp_ = nullptr;
};

// Replaces path's content with data in one piece, as FileReplacement does.
bool ReplaceFile(const char* path, const char* suffix, const void* data, size_t len, mode_t mode,
                 bool exact_mode = false);

// Rewrites path's content in place, with no temporary file: opens it (never
// created, never through a symbolic link), writes data from the start, cuts it
// to len and syncs. A crash midway may leave old and new content mixed; this
// is for a file its user may write in a folder the user may not create files in.
bool RewriteInPlace(const char* path, const void* data, size_t len);

// Appends text as a text-mode stream would, each "\n" written as "\r\n",
// creating the file with mode (less the umask) when missing. A failed write
// cuts the file back to its old length, so no half line is left. *opened (when
// given) tells whether the file could be opened at all.
bool AppendCrLf(const char* path, const char* text, mode_t mode, bool* opened = nullptr);

// The steps the fault seam can fail.
enum class FileStep { kRead, kWrite, kSync, kRename };

// Tests: after skip matching calls of step, the next count calls (-1: every
// one until cleared) fail with error instead of running. A call matches when
// path_part is empty or occurs in the file's path. Several faults may be armed.
// An injected EINTR is retried like a real one.
void InjectFileFault(FileStep step, int skip, int error, const char* path_part = "", int count = 1);
// Tests: every write on a matching path takes at most max_bytes (0: no limit),
// as short writes would.
void LimitFileWrites(size_t max_bytes, const char* path_part = "");
// Tests: every read on a matching path takes at most max_bytes (0: no limit),
// as short reads would.
void LimitFileReads(size_t max_bytes, const char* path_part = "");
// Tests: removes every armed fault and the write and read limits.
void ClearFileFaults();
