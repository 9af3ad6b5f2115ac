// The work database's loader on any bytes as REVSTACK.BIN, then what the
// coordinator does with the records it found: the WORK line of every record
// (compared with a model of its format, and parsed as the volunteer's worker
// would), a claim, confirmations, a solution line that lowers the flip
// counts of the first record's family, a summary, the statistics pass; the
// file reloaded must give the table back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fuzz/support/connection.h"
#include "fuzz/support/fuzzfolder.h"
#include "fuzz/support/records.h"
#include "search/workunit.h"
#include "server/recordtext.h"
#include "server/users.h"
#include "server/workdb.h"

namespace {

std::string ModelWorkLine(int32_t index, const WorkRecord& r) {
  std::string line = "WORK=" + std::to_string(index) + ",";
  for (size_t i = 0; i < sizeof r.ProblemName && r.ProblemName[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(r.ProblemName[i]);
    line += c <= ' ' || c == 0x7f || c == ',' || c == ')' ? '?' : r.ProblemName[i];
  }
  line += "," + std::to_string(r.FlipCount);
  for (size_t i = 0; i < sizeof r.Permutation && r.Permutation[i] != 0; ++i)
    line += "," + std::to_string(r.Permutation[i]);
  return line;
}

std::string NameOf(const WorkRecord& r) { return std::string(r.ProblemName, ProblemNameLength(r)); }

// A shortest solution (" k" per flip) of a record of up to 6 values, found
// breadth first, so that the solution line really lowers its family; empty
// when the values are no permutation (or too many).
std::string Solution(const WorkRecord& r, int* flips) {
  const int n = PermutationSize(r);
  if (n > 6) return "";
  std::vector<uint8_t> start(r.Permutation, r.Permutation + n), goal(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) goal[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> sorted = start;
  std::sort(sorted.begin(), sorted.end());
  if (sorted != goal) return "";
  std::map<std::vector<uint8_t>, std::string> seen{{start, ""}};
  std::deque<std::vector<uint8_t>> todo{start};
  while (!todo.empty()) {
    std::vector<uint8_t> s = todo.front();
    todo.pop_front();
    if (s == goal) {
      const std::string& path = seen[s];
      *flips = static_cast<int>(std::count(path.begin(), path.end(), ' '));
      return path;
    }
    for (int k = 2; k <= n; ++k) {
      std::vector<uint8_t> t = s;
      std::reverse(t.begin(), t.begin() + k);
      if (seen.emplace(t, seen[s] + " " + std::to_string(k)).second) todo.push_back(t);
    }
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("workdb", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFuzzState();
  WriteFuzzFile(kWorkFile, data, size);
  WriteFuzzFile(kUsersFile, StandardUsersFile());
  LoadWorkDatabase();
  const int32_t count = WorkCount();
  FUZZ_CHECK(count == (size % sizeof(WorkRecord) == 0 ? static_cast<int32_t>(size / sizeof(WorkRecord)) : 0),
             std::to_string(count));
  FUZZ_CHECK(UserCount() == 4, "users");

  for (int32_t i = 0; i < count; ++i) {
    const WorkRecord& r = *WorkAt(i);
    const std::string line = FormatWork(i);
    FUZZ_CHECK(line == ModelWorkLine(i, r), line);
    WorkUnit unit{};
    ParseWorkLine(line.c_str(), &unit);
    char name[sizeof r.ProblemName + 1], when[40];
    PrintableField(r.ProblemName, sizeof r.ProblemName, name);
    FormatPackedTime(r.ClaimTime, when, sizeof when);
    int64_t days = 0;
    PackedDayDistance(r.ClaimTime, 0x6800000Fu, &days);
    FUZZ_CHECK(PermutationSize(r) >= 0 && PermutationSize(r) <= 100, line);
  }
  FUZZ_CHECK(FormatWork(count)[0] == '\0' && FormatWork(-1)[0] == '\0', "out of range");

  // What volunteers 1 and 2 do with it.
  const int32_t first = WorkFirstFree();
  if (first < count) ClaimWork(first, 2, false);
  std::string conversation = "ID=2\nGETWORK\nGETWORK\n";
  if (count > 0) {
    const WorkRecord& r = *WorkAt(0);
    int flips = 0;
    const std::string solution = Solution(r, &flips);
    conversation += "RESULT=>(" + std::to_string(flips) + "," + NameOf(r) + ")" + solution + "\n";
    conversation += "RESULT=0: 1 solutions found in 9 nodes (1001 ms)\n";
    conversation += "RESULT=" + std::to_string(count - 1) + ": 0 solutions found in 1 nodes (0 ms)\n";
  }
  conversation += "END\n";
  CheckReplies(ServeConnection(conversation));

  // A day later, then in the next month: claims age.
  FuzzClock.wall.fetch_add(86400);
  ComputeStatistics();
  FuzzClock.wall.fetch_add(31 * 86400);
  ComputeStatistics();
  int32_t first_free = count;
  for (int32_t i = 0; i < count; ++i) {
    if (WorkAt(i)->Owner == 0) {
      first_free = i;
      break;
    }
  }
  FUZZ_CHECK(WorkFirstFree() == first_free, "FirstFree");
  CheckFilesMatchTables();
  return 0;
}
