// The terminal as revstackd's user interface.
//
// Every write to standard output is made by one writer thread of the console's
// own, from a bounded buffer: a stalled log reader or a paused terminal then
// holds up nothing but that thread. When the buffer is full, the oldest lines
// waiting are dropped, and a line says how many before the next one printed.
#include "daemon/console.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fileio.h"
#include "view/frontend.h"
#include "view/logview.h"
#include "view/title.h"

namespace {

// Lines that may wait for a slow reader.
constexpr size_t kConsoleBufferLines = 1024;

enum EntryKind { kEntryLine, kEntryRefresh, kEntryOwn, kEntryTitle };

struct Entry {
  EntryKind kind;
  std::string text;  // already made safe
};

struct Console {
  std::mutex lock;
  std::condition_variable changed;
  bool terminal = false;
  bool titles = false;
  std::deque<Entry> waiting;    // guarded by lock
  size_t dropped = 0;           // lines dropped since the last notice; guarded by lock
  bool writing = false;         // the writer holds entries it took; guarded by lock
  bool writer_started = false;  // guarded by lock
  // The writer's own: the last thing written was the newest log line, so a
  // refresh may replace it.
  bool last_is_log_line = false;
};
// Never destroyed: the writer thread may still wait on it while the program ends.
Console& g_console = *new Console;

// A closed output loses the line, nothing more.
void WriteAll(const std::string& text) { WriteAllBytes(STDOUT_FILENO, text.data(), text.size()); }

// The bytes of one entry, as the writer puts them out.
void Render(const Entry& entry, std::string* out) {
  switch (entry.kind) {
    case kEntryRefresh:
      if (g_console.terminal && g_console.last_is_log_line) *out += "\x1b[1A\r\x1b[2K";
      [[fallthrough]];
    case kEntryLine:
      *out += entry.text + "\n";
      g_console.last_is_log_line = true;
      break;
    case kEntryOwn:
      *out += entry.text + "\n";
      g_console.last_is_log_line = false;
      break;
    case kEntryTitle:
      *out += "\x1b]0;" + entry.text + "\x07";
      break;
  }
}

void WriterLoop() {
  std::unique_lock<std::mutex> hold(g_console.lock);
  for (;;) {
    g_console.changed.wait(hold, [] { return !g_console.waiting.empty() || g_console.dropped != 0; });
    std::string out;
    if (g_console.dropped != 0) {
      out = std::to_string(g_console.dropped) + " lines were dropped: nothing read the output\n";
      g_console.dropped = 0;
      g_console.last_is_log_line = false;
    }
    std::deque<Entry> taken;
    taken.swap(g_console.waiting);
    g_console.writing = true;
    hold.unlock();
    for (const Entry& entry : taken) Render(entry, &out);
    WriteAll(out);
    hold.lock();
    g_console.writing = false;
    g_console.changed.notify_all();
  }
}

// Queues an entry; never waits for the output.
void Put(EntryKind kind, std::string text) {
  std::lock_guard<std::mutex> hold(g_console.lock);
  if (!g_console.writer_started) {
    try {
      std::thread(WriterLoop).detach();
      g_console.writer_started = true;
    } catch (const std::system_error&) {
      // Without a writer the line is written here, as before.
      Entry entry{kind, std::move(text)};
      std::string out;
      Render(entry, &out);
      WriteAll(out);
      return;
    }
  }
  while (g_console.waiting.size() >= kConsoleBufferLines) {
    g_console.waiting.pop_front();
    ++g_console.dropped;
  }
  g_console.waiting.push_back(Entry{kind, std::move(text)});
  g_console.changed.notify_all();
}

// Each line exactly once, in the store's order, as the core hands them over:
// a replaced transient line is replaced in place on a terminal and printed
// again below it otherwise.
void LogLine(int what, const char* line) {
  Put(what == kLogRefresh ? kEntryRefresh : kEntryLine, ConsoleSafe(line));
}

void TitleChanged(const char* title) {
  {
    std::lock_guard<std::mutex> hold(g_console.lock);
    if (!g_console.titles) return;
  }
  Put(kEntryTitle, ConsoleSafe(title));
}

void ShowMainWindow() {
  // The nearest thing to bringing a window forward: say where this copy runs.
  char folder[4096];
  if (getcwd(folder, sizeof(folder)) == nullptr) folder[0] = '\0';
  ConsoleLine(std::string(kProgramTitle) + " runs here: " + folder);
}

}  // namespace

std::string ConsoleSafe(const char* text) {
  std::string safe = text;
  for (char& c : safe) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return safe;
}

void ConsoleLine(const std::string& text) { Put(kEntryOwn, ConsoleSafe(text.c_str())); }

bool FlushConsole(int timeout_ms) {
  std::unique_lock<std::mutex> hold(g_console.lock);
  return g_console.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] {
    return g_console.waiting.empty() && g_console.dropped == 0 && !g_console.writing;
  });
}

void FillConsoleFrontEnd(FrontEnd* front) {
  {
    std::lock_guard<std::mutex> hold(g_console.lock);
    g_console.terminal = isatty(STDOUT_FILENO) == 1;
    const char* term = getenv("TERM");
    // The Linux console and dumb terminals have no title bar.
    g_console.titles = g_console.terminal && term != nullptr && term[0] != '\0' &&
                       strcmp(term, "dumb") != 0 && strcmp(term, "linux") != 0;
  }
  front->log_line = LogLine;
  front->title_changed = TitleChanged;
  front->show_main_window = ShowMainWindow;
}
