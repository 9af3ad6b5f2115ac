#include "search/support/searchfixture.h"

#include "search/parallel.h"
#include "search/search.h"
#include "search/workunit.h"

void SearchFixture::SetUp() {
  ResetWorkUnit();
  ResetSearch();
}

void SearchFixture::TearDown() {
  ChooseFastPath(FastPath::kBest);
  SetSearchThreads(1);
  ResetWorkUnit();
  ResetSearch();
}

std::string WorkLine(int number, int flips, const std::vector<int>& values) {
  std::string line =
      "WORK=" + std::to_string(number) + ",u" + std::to_string(values.size()) + "," + std::to_string(flips);
  for (int v : values) line += "," + std::to_string(v);
  return line;
}

int LastSolutionLength(const std::vector<std::string>& lines) {
  int best = -1;
  for (const std::string& l : lines)
    if (l.rfind("outbox:>(", 0) == 0) best = std::stoi(l.substr(9));
  return best;
}
