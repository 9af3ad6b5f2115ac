// The checkpoint file's loader on any bytes, and the search resumed from what
// it loads. The first byte chooses how the rest is written: as it is (odd),
// or signed (even): the rest, ended with CR LF, then a "Signature=" line with
// the checksum of those bytes, so that hostile content reaches the search.
// A loaded checkpoint is saved and loaded again (it must come back); its unit,
// when it is a tiny stack, is run uninterrupted with a point taken at every
// open node and then resumed from the loaded point by the reference and every
// fast search. A point the uninterrupted run took must give the lines that
// followed it there; a point that does not fit must be refused and the unit
// computed from its start; any other point must leave every search agreeing.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/checkpoint.h"
#include "files/linefile.h"
#include "fuzz/support/fuzzfolder.h"
#include "fuzz/support/searchrun.h"
#include "protocol/signature.h"
#include "search/checkpoint.h"
#include "search/engines.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

constexpr int kMaxRunSize = 8;
constexpr uint64_t kStopAt = 3000;

// The points of the uninterrupted run, each with the number of lines
// reported before it.
struct Taken {
  SearchPoint point;
  size_t lines;
};
std::vector<Taken> g_taken;

void KeepEveryPoint(const SearchPoint& point) {
  g_taken.push_back({point, ReportedLineCount()});
  if (g_taken.size() == 1) SetNodeTrigger(std::max(kStopAt, point.NodeCount + 1), kSearchStop);
  CheckpointWanted.store(1);
}

std::string DescribePoint(const std::string& line, const SearchPoint& p) {
  std::string s = line + " depth " + std::to_string(p.depth) + " limit " + std::to_string(p.FlipLimit) +
                  " nodes " + std::to_string(p.NodeCount) + " solutions " + std::to_string(p.SolutionCount) +
                  " ms " + std::to_string(p.milliseconds) + " path";
  for (int i = 0; i < p.depth && i < kMaxPath; ++i) s += " " + std::to_string(p.flips[i]);
  return s;
}

bool SamePlace(const SearchPoint& a, const SearchPoint& b) {
  return a.depth == b.depth && a.FlipLimit == b.FlipLimit && a.NodeCount == b.NodeCount &&
         a.SolutionCount == b.SolutionCount && std::equal(a.flips, a.flips + a.depth, b.flips);
}

// The summary's milliseconds come from the point; the rest must agree.
std::string WithoutTime(const std::string& l) {
  const size_t open = l.rfind(" (");
  if (open == std::string::npos || l.find(" ms)", open) == std::string::npos) return l;
  return l.substr(0, open);
}
std::vector<std::string> WithoutTimes(std::vector<std::string> lines) {
  for (std::string& l : lines) l = WithoutTime(l);
  return lines;
}

void CheckResumed(const std::string& line, const SearchPoint& point) {
  WorkUnit unit{};
  if (ParseWorkLine(line.c_str(), &unit) != 0 || unit.Size > kMaxRunSize) return;
  const bool fits = ResumePointFits(unit, point);

  g_taken.clear();
  // The first request is made at node 1, and the first point taken arms the
  // stop at kStopAt nodes; a search without open nodes is a tight walk of
  // a tiny stack.
  const SearchRun whole = RunEngine(line, kReferenceEngine, 1, kTriggerCheckpoint, nullptr, KeepEveryPoint);
  FUZZ_CHECK(whole.code == 0, DescribeRun(whole));
  const Taken* real = nullptr;
  for (const Taken& t : g_taken)
    if (SamePlace(t.point, point)) real = &t;

  if (!fits) {
    const SearchRun plain = RunEngine(line, kReferenceEngine, kStopAt, kSearchStop);
    for (const SearchEngine& s : kSearchEngines) {
      const SearchRun run = RunEngine(line, s, kStopAt, kSearchStop, &point);
      FUZZ_CHECK(run.code == 0 && run.lines.size() >= 2 &&
                     run.lines[1].rfind("record:Checkpoint does not fit ", 0) == 0,
                 std::string(s.name) + " " + DescribePoint(line, point) + "\n" + DescribeRun(run));
      std::vector<std::string> rest = run.lines;
      rest.erase(rest.begin() + 1);
      FUZZ_CHECK(rest == plain.lines && run.nodes == plain.nodes && run.Stopped() == plain.Stopped(),
                 std::string(s.name) + " " + DescribePoint(line, point) + "\nwhole:\n" + DescribeRun(plain) +
                     "resumed:\n" + DescribeRun(run));
    }
    FUZZ_CHECK(real == nullptr, DescribePoint(line, point));
    return;
  }

  // kStopAt nodes from the point on; a count near the top wraps there, as
  // the search's own count does.
  const uint64_t stop_at = point.NodeCount + kStopAt;
  std::vector<SearchRun> runs;
  for (const SearchEngine& s : kSearchEngines) {
    runs.push_back(RunEngine(line, s, stop_at, kSearchStop, &point));
    const SearchRun& run = runs.back();
    const std::string what = std::string(s.name) + " " + DescribePoint(line, point) + "\n";
    FUZZ_CHECK(run.code == 0 && run.lines.size() >= 2 &&
                   run.lines[1] ==
                       "record:Resumed from a checkpoint at " + std::to_string(point.NodeCount) + " nodes\n",
               what + DescribeRun(run));
    if (runs.size() > 1) {
      const SearchRun& first = runs.front();
      FUZZ_CHECK(run.lines == first.lines && run.nodes == first.nodes && run.Stopped() == first.Stopped(),
                 what + "reference:\n" + DescribeRun(first) + s.name + ":\n" + DescribeRun(run));
    }
  }

  // A point the uninterrupted run took, well before that run ended: the
  // lines from there on, the same count, the same end.
  if (real == nullptr || whole.Stopped()) return;
  const SearchRun& resumed = runs.front();
  std::vector<std::string> expected = {whole.lines.at(0)};
  expected.insert(expected.end(), whole.lines.begin() + static_cast<long>(real->lines), whole.lines.end());
  std::vector<std::string> got = resumed.lines;
  got.erase(got.begin() + 1);
  FUZZ_CHECK(
      !resumed.Stopped() && resumed.nodes == whole.nodes && WithoutTimes(got) == WithoutTimes(expected),
      DescribePoint(line, point) + "\nwhole:\n" + DescribeRun(whole) + "resumed:\n" + DescribeRun(resumed));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("checkpoint", argc, argv);
  KeepReportLines(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ResetFuzzState();
  ResetCheckpoints();
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    char signature[32];
    snprintf(signature, sizeof signature, "Signature=%08X\r\n", LineChecksum(text.data(), text.size()));
    text += signature;
  }
  WriteFuzzFile(kCheckpointFile, text);

  std::string line;
  SearchPoint point{};
  const CheckpointState state = LoadCheckpoint(&line, &point);
  FUZZ_CHECK(state == CheckpointState::kNone || state == CheckpointState::kFound ||
                 state == CheckpointState::kDamaged,
             text);
  if (state != CheckpointState::kFound) return 0;
  FUZZ_CHECK(point.depth >= 1 && point.depth <= kMaxPath && point.FlipLimit >= 0 &&
                 point.FlipLimit <= kMaxFlipCount && point.SolutionCount >= 0,
             DescribePoint(line, point));

  // Saved again, it loads as it was.
  if (line.size() < static_cast<size_t>(kLinePieceSize) - 1 &&
      line.find_first_of("\r\n") == std::string::npos) {
    SaveCheckpoint(line.c_str(), point);
    std::string again;
    SearchPoint back{};
    FUZZ_CHECK(LoadCheckpoint(&again, &back) == CheckpointState::kFound && again == line &&
                   SamePlace(back, point) && back.milliseconds == point.milliseconds,
               DescribePoint(line, point) + "\n" + ReadFuzzFile(kCheckpointFile));
  }

  CheckResumed(line, point);
  ResetCheckpoints();
  return 0;
}
