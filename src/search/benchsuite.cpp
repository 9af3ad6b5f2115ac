#include "search/benchsuite.h"

#include <chrono>
#include <map>

#include "platform/clock.h"
#include "search/reports.h"
#include "search/search.h"

namespace {

constexpr int kBenchUnitsPerSize = 3;
constexpr int kBenchSlack = 1;

using Random = SplitMix64;

std::string Line(int number, const std::string& name, int flips, const std::vector<int>& values) {
  std::string line = "WORK=" + std::to_string(number) + "," + name + "," + std::to_string(flips);
  for (int v : values) line += "," + std::to_string(v);
  return line;
}

std::vector<std::string>* g_captured;

void Keep(const char* prefix, const char* text) {
  if (g_captured) g_captured->push_back(std::string(prefix) + text);
}
void Print(const char* t) { Keep("print:", t); }
void Record(const char* t) { Keep("record:", t); }
void Outbox(const char* t) { Keep("outbox:", t); }
void Title(const char*) {}
void Overwrite() {}
const ReportSink kBenchSink = {Print, Record, Outbox, Title, Overwrite};

}  // namespace

std::vector<int> RandomStack(int n, SplitMix64* rng) {
  std::vector<int> values(static_cast<size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) values[static_cast<size_t>(i)] = i + 1;
  for (int i = n - 1; i > 0; --i)
    std::swap(values[static_cast<size_t>(i)], values[static_cast<size_t>(rng->Below(i + 1))]);
  return values;
}

std::vector<BenchUnit> BenchSuite() {
  std::vector<BenchUnit> suite = {
      {5, "WORK=1234,T-5,6,2,1,4,3,5"},
      {4, "WORK=2,w,4,4,1,3,2"},
      {2, "WORK=3,p,2,2,1"},
      {10, "WORK=4,rev10,20,10,9,8,7,6,5,4,3,2,1"},
      {12, "WORK=5,burnt12,20,1,3,5,7,9,11,2,4,6,8,10,12"},
  };
  Random rng{20261222};
  int number = 100;
  for (int size = 40; size <= 60; size += 4) {
    for (int k = 0; k < kBenchUnitsPerSize; ++k) {
      std::vector<int> values = RandomStack(size, &rng);
      int flips = size + kBenchSlack;
      suite.push_back({size, Line(number++, "R" + std::to_string(size), flips, values)});
    }
  }
  return suite;
}

BenchTotals RunBenchSuite(SearchFunction search, const char* label, FILE* out,
                          std::vector<std::string>* lines) {
  std::map<int, BenchTotals> groups;
  BenchTotals total{0, 0.0};
  // A still clock: the summaries then read 0 ms and the lines of two
  // searches compare equal; the real time is taken around each unit.
  static FakeClock still;
  InstallFakeClock(&still);
  g_captured = lines;
  const ReportSink* before = SetReportSink(&kBenchSink);
  // The fast search's path is measured (once per process) before any unit
  // is timed.
  EffectiveFastPath();
  for (const BenchUnit& unit : BenchSuite()) {
    auto start = std::chrono::steady_clock::now();
    RunWorkUnitWith(unit.line.c_str(), search);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    BenchTotals& g = groups[unit.size < 40 ? 0 : unit.size];
    g.nodes += Counters.NodeCount;
    g.ms += ms;
    total.nodes += Counters.NodeCount;
    total.ms += ms;
  }
  SetReportSink(before);
  g_captured = nullptr;
  InstallFakeClock(nullptr);
  if (out) {
    for (const auto& [size, g] : groups) {
      fprintf(out, "%-10s size %-7s %14llu nodes %10.1f ms %9.2f Mnodes/s\n", label,
              size == 0 ? "classic" : std::to_string(size).c_str(), static_cast<unsigned long long>(g.nodes),
              g.ms, g.ms > 0 ? static_cast<double>(g.nodes) / g.ms / 1000.0 : 0.0);
    }
    fprintf(out, "%-10s total        %14llu nodes %10.1f ms %9.2f Mnodes/s\n", label,
            static_cast<unsigned long long>(total.nodes), total.ms,
            total.ms > 0 ? static_cast<double>(total.nodes) / total.ms / 1000.0 : 0.0);
  }
  return total;
}
