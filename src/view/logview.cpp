#include "view/logview.h"

#include <cstring>
#include <mutex>

#include "view/frontend.h"
#include "view/quitting.h"

std::atomic<int> LogOverwrite{0};

namespace {

struct LogStore {
  std::mutex lock;  // serialises updates of the slots and the painting reads
  char slots[kLogSlots][kLogSlotSize];
  uint64_t completed = 0;
};

LogStore g_log;

// Appends text to the current line; each newline moves the history up one
// slot, dropping the oldest.
void AppendMode(const char* text) {
  char* cur = g_log.slots[0];
  size_t pos = strlen(cur);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      cur[pos] = '\0';
      UiLogLine(kLogScroll, cur);
      memmove(g_log.slots[1], g_log.slots[0], sizeof(g_log.slots[0]) * (kLogSlots - 1));
      memset(g_log.slots[0], 0, sizeof g_log.slots[0]);
      ++g_log.completed;
      pos = 0;
    } else if (pos < kLogSlotSize - 1) {
      cur[pos++] = *p;
    }
  }
  cur[pos] = '\0';
}

// Writes text over the newest completed line; nothing moves. A text without
// a final newline leaves the rest of the old line in place.
void OverwriteMode(const char* text) {
  char* line = g_log.slots[1];
  size_t pos = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      line[pos] = '\0';
      pos = 0;
    } else if (pos < kLogSlotSize - 1) {
      line[pos++] = *p;
    }
  }
  UiLogLine(kLogRefresh, line);
}

}  // namespace

void LogPrint(const char* text) {
  if (Quitting.load() != 0 || text == nullptr) return;
  // The pending repaint and the notification wait for the user interface,
  // whose thread prints too: neither may run under the store's lock.
  UiLogUpdate();
  bool overwrite = LogOverwrite.load() != 0;
  {
    std::lock_guard<std::mutex> hold(g_log.lock);
    if (overwrite) {
      OverwriteMode(text);
    } else {
      AppendMode(text);
    }
  }
  // The stop may have begun while the store changed: its waits serve no
  // front end any more, so nothing is handed over once it has.
  if (Quitting.load() == 0) UiLogNotify(overwrite ? kLogRefresh : kLogScroll);
  LogOverwrite.store(0);
}

void LogCopyLine(int slot, char* dest, size_t size) {
  if (size == 0) return;
  dest[0] = '\0';
  if (slot < 0 || slot >= kLogSlots) return;
  std::lock_guard<std::mutex> hold(g_log.lock);
  size_t len = strnlen(g_log.slots[slot], kLogSlotSize - 1);
  if (len > size - 1) len = size - 1;
  memcpy(dest, g_log.slots[slot], len);
  dest[len] = '\0';
}

void LogCopyStore(LogSnapshot* out) {
  std::lock_guard<std::mutex> hold(g_log.lock);
  memcpy(out->slots, g_log.slots, sizeof out->slots);
  out->completed = g_log.completed;
}

void ResetLogView() {
  std::lock_guard<std::mutex> hold(g_log.lock);
  memset(g_log.slots, 0, sizeof g_log.slots);
  g_log.completed = 0;
  LogOverwrite.store(0);
}
