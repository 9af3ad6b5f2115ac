#include "files/results.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/fileio.h"
#include "view/logview.h"

namespace {

// Held across the whole append, so a stamp and its record stay together and
// records of different threads never interleave.
std::mutex g_results_lock;
time_t g_last_stamp = 0;  // guarded by g_results_lock

// Seconds between stamp lines: a record more than this after the last stamp
// gets a new one.
constexpr time_t kStampInterval = 300;

// The text as a text-mode write puts it on disk: each line feed becomes CR LF.
void AppendText(std::string* out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') out->push_back('\r');
    out->push_back(*p);
  }
}

}  // namespace

void AppendResults(const char* text) {
  if (text == nullptr) return;
  bool opened = false;
  {
    std::lock_guard<std::mutex> hold(g_results_lock);
    int fd = open("SOLUTION.TXT", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
      opened = true;
      std::string out;
      time_t now = WallTime();
      if (now - g_last_stamp > kStampInterval) {
        g_last_stamp = now;
        char stamp[25];
        FormatCtime(now, stamp);
        out += '[';
        out.append(stamp, 24);
        out += "]\r\n";
      }
      AppendText(&out, text);
      WriteAllBytes(fd, out.data(), out.size());
      close(fd);
    }
  }
  // Shown after the lock is released: LogPrint waits for the user interface,
  // whose thread may be waiting for this lock to record something itself.
  if (!opened) LogPrint("Error opening the results file.\n");
}

void LogRecord(const char* text) {
  LogPrint(text);
  AppendResults(text);
}

void ResetResults() {
  std::lock_guard<std::mutex> hold(g_results_lock);
  g_last_stamp = 0;
}
