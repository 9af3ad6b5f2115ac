#include "files/linefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "files/results.h"
#include "platform/fileio.h"
#include "view/logview.h"

namespace {

struct LineFileStore {
  std::mutex lock;  // guards the claim and load of a slot, not the lines
  LineFile slots[kLineFileSlots];
  // Saves that failed and are not yet shown, and which slots' last save
  // failed: only the first failure of a run of them is shown.
  std::mutex failure_lock;
  std::vector<std::pair<std::string, int>> failures;
  bool failing[kLineFileSlots] = {};
  // Files written in place because no temporary file could be made beside
  // them: each is told once, and the tellings not yet shown.
  bool in_place[kLineFileSlots] = {};
  std::vector<std::string> in_place_notices;
  // Files that could not be read, told once until one reads again (guarded
  // by lock).
  std::vector<std::string> unreadable;
};

LineFileStore g_store;

char* CopyText(const char* text, size_t len) {
  char* copy = static_cast<char*>(malloc(len + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

// Records the outcome of a save (error 0: written) for ReportLineFileFailures.
void NoteSave(LineFile* file, int error) {
  const size_t slot = static_cast<size_t>(file - g_store.slots);
  if (slot >= static_cast<size_t>(kLineFileSlots)) return;
  std::lock_guard<std::mutex> hold(g_store.failure_lock);
  if (error != 0 && !g_store.failing[slot]) g_store.failures.emplace_back(file->name, error);
  g_store.failing[slot] = error != 0;
}

// The first in-place save of a file is told once in the log.
void NoteInPlace(LineFile* file) {
  const size_t slot = static_cast<size_t>(file - g_store.slots);
  if (slot >= static_cast<size_t>(kLineFileSlots)) return;
  std::lock_guard<std::mutex> hold(g_store.failure_lock);
  if (g_store.in_place[slot]) return;
  g_store.in_place[slot] = true;
  g_store.in_place_notices.emplace_back(file->name);
}

std::string FileText(const LineFile* file) {
  std::string text;
  for (int32_t i = 0; i < file->count; ++i) {
    text += file->lines[i];
    text += "\r\n";
  }
  return text;
}

// Files that hold a password are kept private to their owner.
bool HoldsPassword(const char* name) {
  return EqualIgnoringCase(name, "REVSTACK.INI") || EqualIgnoringCase(name, "LOG.TXT");
}

// One piece of the file as the 1023-byte read gives it; returns false when
// reading should stop (the file holds more lines than a LineFile can).
bool StorePiece(LineFile* file, char* piece, size_t len, bool* overflow) {
  // The text ends at a NUL byte, as a C string read would.
  len = strnlen(piece, len);
  if (len > 0 && piece[len - 1] == '\n') --len;
  if (len == 0) return true;
  if (piece[len - 1] == '\r') --len;
  if (len == 0) return true;
  if (file->count >= kLineFileCapacity) {
    *overflow = true;
    return false;
  }
  char* copy = CopyText(piece, len);
  if (copy == nullptr) return true;  // no memory: the piece is lost, the rest loads
  file->lines[file->count++] = copy;
  return true;
}

enum LoadResult { kLoaded, kOverflow, kUnreadable };

// Reads the file as text: a CR LF pair is one line feed, and each piece is at
// most kLinePieceSize - 1 characters, ending early after a line feed. A
// missing file is an empty one; one that cannot be read is kUnreadable
// (errno tells why).
LoadResult LoadLines(LineFile* file) {
  std::string text;
  if (!ReadWholeFile(file->name, &text)) {
    // No such file, or none that could exist under this name: empty.
    return errno == ENOENT || errno == ENAMETOOLONG || errno == ENOTDIR ? kLoaded : kUnreadable;
  }
  bool overflow = false;
  char piece[kLinePieceSize];
  size_t len = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      c = '\n';
      ++i;
    }
    piece[len++] = c;
    if (c == '\n' || len == kLinePieceSize - 1) {
      if (!StorePiece(file, piece, len, &overflow)) break;
      len = 0;
    }
  }
  if (!overflow && len > 0) StorePiece(file, piece, len, &overflow);
  return overflow ? kOverflow : kLoaded;
}

}  // namespace

bool EqualIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

LineFile* GetLineFile(const char* name) {
  // A name that does not fit the slot's field could never be found again.
  if (name == nullptr || strlen(name) >= kLineFileNameSize) return nullptr;
  LineFile* found = nullptr;
  LoadResult result = kLoaded;
  int error = 0;
  bool tell = false;
  {
    std::lock_guard<std::mutex> hold(g_store.lock);
    for (LineFile& slot : g_store.slots) {
      if (strcmp(slot.name, name) == 0) return &slot;
    }
    for (LineFile& slot : g_store.slots) {
      if (slot.name[0] != '\0') continue;
      snprintf(slot.name, sizeof slot.name, "%s", name);
      slot.count = 0;
      result = LoadLines(&slot);
      error = errno;
      auto told = std::find(g_store.unreadable.begin(), g_store.unreadable.end(), std::string(name));
      if (result == kUnreadable) {
        // A file that cannot be read is never written over with what memory
        // holds: the slot stays free, the caller sees a file it cannot change,
        // and a later lookup tries again.
        FreeLines(&slot);
        slot.name[0] = '\0';
        tell = told == g_store.unreadable.end();
        if (tell) g_store.unreadable.push_back(name);
      } else {
        if (told != g_store.unreadable.end()) g_store.unreadable.erase(told);
        found = &slot;
      }
      break;
    }
  }
  // Reported outside the lock: LogRecord waits for the user interface, whose
  // thread may itself be looking a file up.
  if (result == kOverflow) ReportFullLineFile(found->name);
  if (tell) {
    char message[kLineFileNameSize + 96];
    snprintf(message, sizeof message, "Cannot read the %s file: %s\n", name, strerror(error));
    LogRecord(message);
  }
  return found;
}

void FreeLines(LineFile* file) {
  for (int32_t i = 0; i < file->count; ++i) {
    free(file->lines[i]);
    file->lines[i] = nullptr;
  }
  file->count = 0;
}

int SaveLineFile(LineFile* file) {
  if (file == nullptr) return -1;
  // A slot without a proper name is never written.
  if (file->name[0] < 'A' || file->name[0] > 'z') return -1;
  // A file that may not be opened for writing keeps its content: the rename
  // below would otherwise get round the file's own permission.
  if (faccessat(AT_FDCWD, file->name, W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
    NoteSave(file, errno);
    return -1;
  }
  bool secret = HoldsPassword(file->name);
  // A temporary file left by an earlier crash keeps its old mode; a password
  // file must never be readable by others.
  FileReplacement out;
  bool ok = out.Open(file->name, ".NEW", secret ? 0600 : 0666, secret);
  if (!ok && (errno == EACCES || errno == EPERM) && access(file->name, F_OK) == 0) {
    // The folder takes no new file but the file itself may be written: it is
    // rewritten in place, which a crash midway could leave mixed.
    if (secret) chmod(file->name, 0600);
    std::string whole = FileText(file);
    ok = RewriteInPlace(file->name, whole.data(), whole.size());
    if (ok) NoteInPlace(file);
    NoteSave(file, ok ? 0 : errno);
    return ok ? 0 : -1;
  }
  std::string text;
  for (int32_t i = 0; i < file->count && ok; ++i) {
    text += file->lines[i];
    text += "\r\n";
    if (text.size() >= 65536) {
      ok = out.Write(text.data(), text.size());
      text.clear();
    }
  }
  if (ok) ok = out.Write(text.data(), text.size());
  if (ok) ok = out.Commit();
  NoteSave(file, ok ? 0 : errno);
  return ok ? 0 : -1;
}

void ReportLineFileFailures() {
  std::vector<std::pair<std::string, int>> failures;
  std::vector<std::string> in_place;
  {
    std::lock_guard<std::mutex> hold(g_store.failure_lock);
    failures.swap(g_store.failures);
    in_place.swap(g_store.in_place_notices);
  }
  for (const std::string& name : in_place) {
    char message[400];
    snprintf(message, sizeof message, "Cannot create a file beside the %s file: it is rewritten in place\n",
             name.c_str());
    LogPrint(message);
  }
  for (const auto& [name, error] : failures) {
    char message[400];
    snprintf(message, sizeof message, "Cannot write the %s file: %s\n", name.c_str(), strerror(error));
    LogPrint(message);
  }
}

int AppendLineQuiet(LineFile* file, const char* text) {
  if (file == nullptr) return kAppendNoFile;
  for (int32_t i = 0; i < file->count; ++i) {
    if (EqualIgnoringCase(file->lines[i], text)) return kAppendPresent;
  }
  if (file->count >= kLineFileCapacity) return kAppendFull;
  char* copy = CopyText(text, strlen(text));
  if (copy == nullptr) return kAppendNoMemory;
  file->lines[file->count++] = copy;
  return SaveLineFile(file) == 0 ? kAppendAdded : kAppendNotSaved;
}

void ReportFullLineFile(const char* name) {
  char message[400];
  snprintf(message, sizeof message, "More than %d lines in %s file\n", kLineFileCapacity, name);
  LogRecord(message);
}

void AppendLine(const char* name, const char* text) {
  LineFile* file = GetLineFile(name);
  if (AppendLineQuiet(file, text) == kAppendFull) ReportFullLineFile(name);
  ReportLineFileFailures();
}

void RemoveLine(LineFile* file, int32_t position) {
  if (file == nullptr || position < 0 || position >= file->count) return;
  free(file->lines[position]);
  memmove(&file->lines[position], &file->lines[position + 1],
          static_cast<size_t>(file->count - position - 1) * sizeof(char*));
  --file->count;
  file->lines[file->count] = nullptr;
  SaveLineFile(file);
}

void FreeLineFiles() {
  std::lock_guard<std::mutex> hold(g_store.lock);
  for (LineFile& slot : g_store.slots) {
    if (slot.name[0] != '\0') FreeLines(&slot);
  }
}

void ResetLineFiles() {
  {
    std::lock_guard<std::mutex> hold(g_store.failure_lock);
    g_store.failures.clear();
    for (bool& failing : g_store.failing) failing = false;
    for (bool& in_place : g_store.in_place) in_place = false;
    g_store.in_place_notices.clear();
  }
  std::lock_guard<std::mutex> hold(g_store.lock);
  g_store.unreadable.clear();
  for (LineFile& slot : g_store.slots) {
    FreeLines(&slot);
    slot.name[0] = '\0';
  }
}
