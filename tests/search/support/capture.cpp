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

std::vector<std::string> WorkedExampleLines(bool resumed, const std::string& ms) {
  std::vector<std::string> lines = {"record:Problem (T-5,6)\n"};
  if (resumed) lines.push_back("record:Resumed from a checkpoint at 2 nodes\n");
  const std::vector<std::string> rest = {
      "record:Solution to T-5 at 5 (5 nodes)\n",
      "record:>(5,T-5) 4 3 4 3 4\n",
      "outbox:>(5,T-5) 4 3 4 3 4\n",
      "record:Solution to T-5 at 4 (7 nodes)\n",
      "record:>(4,T-5) 4 2 4 2\n",
      "outbox:>(4,T-5) 4 2 4 2\n",
      "record:Solution to T-5 at 3 (9 nodes)\n",
      "record:>(3,T-5) 3 4 3\n",
      "outbox:>(3,T-5) 3 4 3\n",
      "record:1234: 3 solutions found in 9 nodes (" + ms + " ms)\n",
      "outbox:1234: 3 solutions found in 9 nodes (" + ms + " ms)\n",
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}
