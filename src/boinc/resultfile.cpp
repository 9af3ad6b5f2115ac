#include "boinc/resultfile.h"

#include <fstream>

#include "platform/fileio.h"
#include "tools/canonical.h"

namespace {

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return !in.bad();
}

}  // namespace

bool ReadWorkLines(const std::string& path, std::vector<std::string>* lines) {
  std::vector<std::string> all;
  if (!ReadLines(path, &all)) return false;
  for (std::string& line : all) {
    if (!line.empty()) lines->push_back(std::move(line));
  }
  return true;
}

ResultSoFar ReadResultSoFar(const std::string& path) {
  ResultSoFar result;
  std::vector<std::string> all;
  if (!ReadLines(path, &all)) return result;
  for (const std::string& line : all) {
    if (line.empty()) continue;
    result.lines.push_back(line + "\n");
    if (IsSummaryLine(line)) {
      ++result.units_done;
      result.open_lines = 0;
    } else {
      ++result.open_lines;
    }
  }
  return result;
}

void CutOpenUnit(ResultSoFar* result, size_t keep) {
  if (keep >= result->open_lines) return;
  result->lines.resize(result->lines.size() - (result->open_lines - keep));
  result->open_lines = keep;
}

bool WriteResult(const std::string& path, const ResultSoFar& result) {
  FileReplacement file;
  if (!file.Open(path.c_str(), ".new", 0644)) return false;
  for (const std::string& line : result.lines) {
    if (!file.Write(line.data(), line.size())) return false;
  }
  return file.Commit();
}
