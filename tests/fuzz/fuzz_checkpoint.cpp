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
#include "protocol/signature.h"
#include "search/checkpoint.h"
#include "search/reports.h"
#include "search/search.h"
#include "search/workunit.h"

namespace {

std::vector<std::string> g_lines;

// The records and the outbox; the screen's lines repeat the records.
void Keep(const char* where, const char* text) { g_lines.push_back(std::string(where) + ":" + text); }
void Drop(const char*) {}
void DropOverwrite() {}
void KeepRecord(const char* text) { Keep("record", text); }
void KeepOutbox(const char* text) { Keep("outbox", text); }
const ReportSink kSink = {Drop, KeepRecord, KeepOutbox, Drop, DropOverwrite};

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
  g_taken.push_back({point, g_lines.size()});
  if (g_taken.size() == 1) SetNodeTrigger(std::max(kStopAt, point.NodeCount + 1), kSearchStop);
  CheckpointWanted.store(1);
}

struct Run {
  int code;
  uint64_t nodes;
  bool stopped;
  std::vector<std::string> lines;
};

// The hook is installed after ResetSearch, which drops it.
Run RunWith(const std::string& line, void (*search)(), const SearchPoint* from, uint64_t stop_at,
            uint32_t bits, CheckpointHook hook = nullptr) {
  ResetWorkUnit();
  ResetSearch();
  SetCheckpointHook(hook);
  g_lines.clear();
  if (from != nullptr) SetResumePoint(*from);
  SetNodeTrigger(stop_at, bits);
  Run run;
  run.code = RunWorkUnitWith(line.c_str(), search);
  run.nodes = NodeCount;
  run.stopped = (SearchControl.load() & kSearchStop) != 0;
  run.lines = g_lines;
  SetNodeTrigger(0, 0);
  SetCheckpointHook(nullptr);
  return run;
}

std::string Describe(const Run& r) {
  std::string s = "code " + std::to_string(r.code) + ", " + std::to_string(r.nodes) + " nodes" +
                  (r.stopped ? ", stopped\n" : "\n");
  for (const std::string& l : r.lines) s += "  " + l + (l.empty() || l.back() != '\n' ? "\n" : "");
  return s;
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

void FastBest() {
  ChooseFastPath(FastPath::kBest);
  StartFastSearch();
}
void FastAvx2() {
  ChooseFastPath(FastPath::kAvx2);
  StartFastSearch();
}
void FastSse2() {
  ChooseFastPath(FastPath::kSse2);
  StartFastSearch();
}
void FastPortable() {
  ChooseFastPath(FastPath::kPortable);
  StartFastSearch();
}
void FastScalar() {
  ChooseFastPath(FastPath::kScalar);
  StartFastSearch();
}
const struct {
  const char* name;
  void (*search)();
} kSearches[] = {{"reference", StartSearch},      {"fast", FastBest},
                 {"fast-avx2", FastAvx2},         {"fast-sse2", FastSse2},
                 {"fast-portable", FastPortable}, {"fast-scalar", FastScalar}};

void CheckResumed(const std::string& line, const SearchPoint& point) {
  WorkUnit unit{};
  if (ParseWorkLine(line.c_str(), &unit) != 0 || unit.Size > kMaxRunSize) return;
  const bool fits = ResumePointFits(unit, point);

  g_taken.clear();
  // The first request is made at node 1, and the first point taken arms the
  // stop at kStopAt nodes; a search without open nodes is a tight walk of
  // a tiny stack.
  const Run whole = RunWith(line, StartSearch, nullptr, 1, kTriggerCheckpoint, KeepEveryPoint);
  FUZZ_CHECK(whole.code == 0, Describe(whole));
  const Taken* real = nullptr;
  for (const Taken& t : g_taken)
    if (SamePlace(t.point, point)) real = &t;

  if (!fits) {
    const Run plain = RunWith(line, StartSearch, nullptr, kStopAt, kSearchStop);
    for (const auto& s : kSearches) {
      const Run run = RunWith(line, s.search, &point, kStopAt, kSearchStop);
      FUZZ_CHECK(run.code == 0 && run.lines.size() >= 2 &&
                     run.lines[1].rfind("record:Checkpoint does not fit ", 0) == 0,
                 std::string(s.name) + " " + DescribePoint(line, point) + "\n" + Describe(run));
      std::vector<std::string> rest = run.lines;
      rest.erase(rest.begin() + 1);
      FUZZ_CHECK(rest == plain.lines && run.nodes == plain.nodes && run.stopped == plain.stopped,
                 std::string(s.name) + " " + DescribePoint(line, point) + "\nwhole:\n" + Describe(plain) +
                     "resumed:\n" + Describe(run));
    }
    FUZZ_CHECK(real == nullptr, DescribePoint(line, point));
    ChooseFastPath(FastPath::kBest);
    return;
  }

  // kStopAt nodes from the point on; a count near the top wraps there, as
  // the search's own count does.
  const uint64_t stop_at = point.NodeCount + kStopAt;
  std::vector<Run> runs;
  for (const auto& s : kSearches) {
    runs.push_back(RunWith(line, s.search, &point, stop_at, kSearchStop));
    const Run& run = runs.back();
    const std::string what = std::string(s.name) + " " + DescribePoint(line, point) + "\n";
    FUZZ_CHECK(run.code == 0 && run.lines.size() >= 2 &&
                   run.lines[1] ==
                       "record:Resumed from a checkpoint at " + std::to_string(point.NodeCount) + " nodes\n",
               what + Describe(run));
    if (runs.size() > 1) {
      const Run& first = runs.front();
      FUZZ_CHECK(run.lines == first.lines && run.nodes == first.nodes && run.stopped == first.stopped,
                 what + "reference:\n" + Describe(first) + s.name + ":\n" + Describe(run));
    }
  }
  ChooseFastPath(FastPath::kBest);

  // A point the uninterrupted run took, well before that run ended: the
  // lines from there on, the same count, the same end.
  if (real == nullptr || whole.stopped) return;
  const Run& resumed = runs.front();
  std::vector<std::string> expected = {whole.lines.at(0)};
  expected.insert(expected.end(), whole.lines.begin() + static_cast<long>(real->lines), whole.lines.end());
  std::vector<std::string> got = resumed.lines;
  got.erase(got.begin() + 1);
  FUZZ_CHECK(!resumed.stopped && resumed.nodes == whole.nodes && WithoutTimes(got) == WithoutTimes(expected),
             DescribePoint(line, point) + "\nwhole:\n" + Describe(whole) + "resumed:\n" + Describe(resumed));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("checkpoint", argc, argv);
  SetReportSink(&kSink);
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
