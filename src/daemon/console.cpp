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
  // The last thing written was the newest log line, so a refresh may replace it.
  bool last_is_log_line = false;
};
Console console;

// A closed output loses the line, nothing more.
void WriteAll(const std::string& text) { WriteAllBytes(STDOUT_FILENO, text.data(), text.size()); }

// Each line exactly once, in the store's order, as the core hands them over:
// a replaced transient line is replaced in place on a terminal and printed
// again below it otherwise.
void LogLine(int what, const char* line) {
  std::lock_guard<std::mutex> hold(console.lock);
  std::string out;
  if (what == kLogRefresh && console.terminal && console.last_is_log_line) out += "\x1b[1A\r\x1b[2K";
  out += ConsoleSafe(line) + "\n";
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
    console.last_is_log_line = false;
  }
  front->log_line = LogLine;
  front->title_changed = TitleChanged;
  front->show_main_window = ShowMainWindow;
}
