#include "files/results.h"

#include <cerrno>
#include <cstdio>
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

}  // namespace

bool AppendResults(const char* text) {
  if (text == nullptr) return false;
  bool opened = false;
  bool written = false;
  int error = 0;
  {
    std::lock_guard<std::mutex> hold(g_results_lock);
    std::string out;
    const time_t now = WallTime();
    const time_t last_stamp = g_last_stamp;
    if (now - g_last_stamp > kStampInterval) {
      g_last_stamp = now;
      char stamp[25];
      FormatCtime(now, stamp);
      out += '[';
      out.append(stamp, 24);
      out += "]\n";
    }
    out += text;
    written = AppendCrLf("SOLUTION.TXT", out.c_str(), 0666, &opened);
    error = errno;
    // Nothing of a record that failed is left in the file, its stamp neither.
    if (!written) g_last_stamp = last_stamp;
  }
  // Shown after the lock is released: LogPrint waits for the user interface,
  // whose thread may be waiting for this lock to record something itself.
  if (!opened) {
    LogPrint("Error opening the results file.\n");
  } else if (!written) {
    char message[160];
    snprintf(message, sizeof message, "Cannot write the results file: %s\n", strerror(error));
    LogPrint(message);
  }
  return written;
}

void LogRecord(const char* text) {
  LogPrint(text);
  AppendResults(text);
}

void ResetResults() {
  std::lock_guard<std::mutex> hold(g_results_lock);
  g_last_stamp = 0;
}
