#include "server/writefailures.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/fileio.h"
#include "server/handler.h"
#include "view/logview.h"

namespace {

// The files whose last write failed.
std::set<std::string> g_failing;

}  // namespace

void ReportWriteFailure(const char* name, int error) {
  if (!g_failing.insert(name).second) return;
  char message[200];
  snprintf(message, sizeof message, "Server: cannot write %s: %s\n", name, strerror(error));
  LogPrint(message);
  // A log that cannot take its own line is not tried again for it.
  if (strcmp(name, kErrorsLog) != 0) AppendCrLf(kErrorsLog, message, 0666);
}

void NoteWriteSucceeded(const char* name) {
  if (!g_failing.empty()) g_failing.erase(name);
}

void ResetWriteFailures() { g_failing.clear(); }
