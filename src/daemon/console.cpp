// The terminal as revstackd's user interface.
#include "daemon/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/fileio.h"
#include "view/frontend.h"
#include "view/logview.h"

namespace {

struct Console {
  std::mutex lock;
  bool terminal = false;
  bool titles = false;
  // The completed lines as last printed, slot 1 the newest (the log store's order).
  std::string printed[kLogSlots];
  // The last thing written was the newest log line, so a refresh may replace it.
  bool last_is_log_line = false;
};
Console console;

// A closed output loses the line, nothing more.
void WriteAll(const std::string& text) { WriteAllBytes(STDOUT_FILENO, text.data(), text.size()); }

void ReadStore(std::string* lines) {
  for (int slot = 1; slot < kLogSlots; ++slot) {
    char line[kLogSlotSize];
    LogCopyLine(slot, line, sizeof(line));
    lines[slot] = line;
  }
}

// How many lines were completed since the last print: the smallest shift that
// lines the printed history up with the store's.
int NewLines(const std::string* now) {
  for (int shift = 0; shift < kLogSlots - 1; ++shift) {
    bool same = true;
    for (int slot = 1 + shift; slot < kLogSlots && same; ++slot)
      same = now[slot] == console.printed[slot - shift];
    if (same) return shift;
  }
  return kLogSlots - 1;
}

void LogNotify(int what) {
  std::lock_guard<std::mutex> hold(console.lock);
  // Read under the console's lock so that two notifying threads never
  // compare a stale copy against a newer print.
  std::string now[kLogSlots];
  ReadStore(now);
  std::string out;
  if (what == kLogRefresh) {
    if (console.terminal && console.last_is_log_line) out += "\x1b[1A\r\x1b[2K";
    out += ConsoleSafe(now[1].c_str()) + "\n";
  } else {
    for (int slot = NewLines(now); slot >= 1; --slot) out += ConsoleSafe(now[slot].c_str()) + "\n";
  }
  for (int slot = 1; slot < kLogSlots; ++slot) console.printed[slot] = now[slot];
  if (out.empty()) return;
  WriteAll(out);
  console.last_is_log_line = true;
}

void TitleChanged(const char* title) {
  std::lock_guard<std::mutex> hold(console.lock);
  if (!console.titles) return;
  WriteAll("\x1b]0;" + ConsoleSafe(title) + "\x07");
}

void ShowMainWindow() {
  // The nearest thing to bringing a window forward: say where this copy runs.
  char folder[4096];
  if (getcwd(folder, sizeof(folder)) == nullptr) folder[0] = '\0';
  ConsoleLine(std::string("Revstack 1.0 runs here: ") + folder);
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

void ConsoleLine(const std::string& text) {
  std::lock_guard<std::mutex> hold(console.lock);
  WriteAll(ConsoleSafe(text.c_str()) + "\n");
  console.last_is_log_line = false;
}

void FillConsoleFrontEnd(FrontEnd* front) {
  {
    std::lock_guard<std::mutex> hold(console.lock);
    console.terminal = isatty(STDOUT_FILENO) == 1;
    const char* term = getenv("TERM");
    // The Linux console and dumb terminals have no title bar.
    console.titles = console.terminal && term != nullptr && term[0] != '\0' && strcmp(term, "dumb") != 0 &&
                     strcmp(term, "linux") != 0;
    for (std::string& line : console.printed) line.clear();
    console.last_is_log_line = false;
  }
  front->log_notify = LogNotify;
  front->title_changed = TitleChanged;
  front->show_main_window = ShowMainWindow;
}
