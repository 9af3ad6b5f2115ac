#include "search/support/capture.h"

#include "platform/clock.h"
#include "search/reports.h"
#include "search/workunit.h"

namespace {
std::vector<std::string> g_lines;

void Print(const char* t) { g_lines.push_back(std::string("print:") + t); }
void Record(const char* t) { g_lines.push_back(std::string("record:") + t); }
void Outbox(const char* t) { g_lines.push_back(std::string("outbox:") + t); }
void Title(const char* t) { g_lines.push_back(std::string("title:") + t); }
void Overwrite() { g_lines.push_back("overwrite"); }

const ReportSink kCapture = {Print, Record, Outbox, Title, Overwrite};
}  // namespace

std::vector<std::string>& CapturedLines() { return g_lines; }

void StartCapture() {
  g_lines.clear();
  SetReportSink(&kCapture);
}

void StopCapture() { SetReportSink(nullptr); }

std::vector<std::string> CapturedTo(const std::string& where) {
  std::vector<std::string> out;
  std::string prefix = where + ":";
  for (const std::string& l : g_lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

int RunCaptured(const char* line, SearchFunction search, std::vector<std::string>* lines) {
  // A still clock keeps the times in the summary and progress lines equal.
  static FakeClock still;
  InstallFakeClock(&still);
  StartCapture();
  int code = RunWorkUnitWith(line, search);
  InstallFakeClock(nullptr);
  lines->clear();
  for (const std::string& l : g_lines)
    if (l.rfind("record:", 0) == 0 || l.rfind("outbox:", 0) == 0 || l.rfind("print:", 0) == 0)
      lines->push_back(l);
  StopCapture();
  return code;
}
