// make-db: the operator prepares the work database REVSTACK.BIN from a text
// file of units and from generators. The file is written whole through a
// temporary file, so a bad line leaves any existing database untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "search/heuristic.h"
#include "search/workunit.h"
#include "server/workdb.h"
#include "tools/commands.h"
#include "util/digits.h"

namespace {

void MakeDbUsage() { fputs(ToolUsage("make-db"), stderr); }

constexpr size_t kNameMax = sizeof(WorkRecord{}.ProblemName) - 1;  // 18

// Strictly decimal, within [lo, hi].
bool ParseNumber(const char* text, long lo, long hi, long* out) {
  const DigitRun run = ReadDigitRun(text);
  if (run.digits == 0 || *run.end != '\0' || run.overflowed) return false;
  const long v = static_cast<long>(run.value);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The flip count "auto" until the bounds are worked out.
constexpr long kAutoFlips = -1;

// The records that wait for their bound, by index.
std::vector<size_t> g_auto_units;

// Reads a flip count of 0 to 151, or "auto".
bool ParseFlips(const char* text, long* out) {
  if (text != nullptr && strcmp(text, "auto") == 0) {
    *out = kAutoFlips;
    return true;
  }
  return ParseNumber(text, 0, kMaxFlipCount, out);
}

// Why a name cannot be stored, or nullptr. Commas, blanks and ")" would break
// the work and solution lines that carry the name.
const char* NameProblem(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name.size() > kNameMax) return "name longer than 18 characters";
  for (char c : name) {
    if (c <= ' ' || c > '~' || c == ',' || c == ')')
      return "name holds a blank, a comma, a \")\" or a control character";
  }
  return nullptr;
}

// Why the values cannot be a unit, or nullptr: 1 to 100 values, each 1 to 255,
// and a permutation of 1..n, which is all a volunteer can compute.
const char* ValuesProblem(const std::vector<long>& values) {
  if (values.empty()) return "no values";
  if (values.size() > 100) return "more than 100 values";
  std::vector<bool> seen(values.size() + 1, false);
  for (long v : values) {
    if (v < 1 || v > 255) return "value outside 1 to 255";
    if (static_cast<size_t>(v) > values.size() || seen[static_cast<size_t>(v)])
      return "values are not a permutation of 1 to their count";
    seen[static_cast<size_t>(v)] = true;
  }
  return nullptr;
}

WorkRecord MakeRecord(const std::string& name, long flips, const std::vector<long>& values) {
  WorkRecord rec;
  memset(&rec, 0, sizeof rec);
  for (size_t i = 0; i < values.size(); ++i) rec.Permutation[i] = static_cast<uint8_t>(values[i]);
  rec.FlipCount = static_cast<uint8_t>(flips == kAutoFlips ? 0 : flips);
  memcpy(rec.ProblemName, name.data(), name.size());
  return rec;
}

bool ReadTextUnits(const char* path, std::vector<WorkRecord>* out) {
  FILE* f = fopen(path, "r");
  if (f == nullptr) {
    fprintf(stderr, "make-db: cannot open %s: %s\n", path, strerror(errno));
    return false;
  }
  std::string line;
  int number = 0;
  bool ok = true;
  int c = 0;
  while (ok && c != EOF) {
    line.clear();
    while ((c = fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) break;
    ++number;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::vector<std::string> fields;
    std::string field;
    for (char ch : line + " ") {
      if (ch == ' ' || ch == '\t' || ch == ',' || ch == '\r') {
        if (!field.empty()) fields.push_back(field);
        field.clear();
      } else {
        field.push_back(ch);
      }
    }
    if (fields.empty()) continue;
    const char* problem = nullptr;
    long flips = 0;
    std::vector<long> values;
    if ((problem = NameProblem(fields[0])) == nullptr) {
      if (fields.size() < 2 || !ParseFlips(fields[1].c_str(), &flips)) {
        problem = "flip count missing or outside 0 to 151 (the most the search computes) or auto";
      } else {
        for (size_t i = 2; i < fields.size() && problem == nullptr; ++i) {
          long v = 0;
          if (!ParseNumber(fields[i].c_str(), 0, 1000000, &v)) problem = "value is not a number";
          values.push_back(v);
        }
        if (problem == nullptr) problem = ValuesProblem(values);
      }
    }
    if (problem != nullptr) {
      fprintf(stderr, "make-db: %s:%d: %s\n", path, number, problem);
      ok = false;
    } else {
      if (flips == kAutoFlips) g_auto_units.push_back(out->size());
      out->push_back(MakeRecord(fields[0], flips, values));
    }
  }
  fclose(f);
  return ok;
}

bool UnitName(const char* prefix, unsigned long index, std::string* name) {
  char text[64];
  snprintf(text, sizeof text, "%s-%lu", prefix, index);
  *name = text;
  if (const char* problem = NameProblem(*name)) {
    fprintf(stderr, "make-db: %s: %s\n", text, problem);
    return false;
  }
  return true;
}

bool AddPermutations(long n, long flips, const char* prefix, std::vector<WorkRecord>* out) {
  std::vector<long> values(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) values[static_cast<size_t>(i)] = i + 1;
  unsigned long index = 0;
  do {
    std::string name;
    if (!UnitName(prefix, ++index, &name)) return false;
    out->push_back(MakeRecord(name, flips, values));
  } while (std::next_permutation(values.begin(), values.end()));
  return true;
}

// A draw below bound without modulo bias; mt19937 is fixed by the standard,
// so a seed gives the same database everywhere.
uint32_t Below(std::mt19937& gen, uint32_t bound) {
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  uint32_t r;
  do r = static_cast<uint32_t>(gen());
  while (r >= limit);
  return r % bound;
}

bool AddRandom(long n, long count, long seed, long flips, const char* prefix, std::vector<WorkRecord>* out) {
  std::mt19937 gen(static_cast<uint32_t>(seed));
  std::vector<long> values(static_cast<size_t>(n));
  for (long k = 0; k < count; ++k) {
    for (long i = 0; i < n; ++i) values[static_cast<size_t>(i)] = i + 1;
    for (long i = n - 1; i > 0; --i) {
      std::swap(values[static_cast<size_t>(i)], values[Below(gen, static_cast<uint32_t>(i + 1))]);
    }
    std::string name;
    if (!UnitName(prefix, static_cast<unsigned long>(k + 1), &name)) return false;
    if (flips == kAutoFlips) g_auto_units.push_back(out->size());
    out->push_back(MakeRecord(name, flips, values));
  }
  return true;
}

// Each waiting record gets one above the length of a solution of its
// stack, at most 151, the most a volunteer's search takes.
void SetAutoFlipCounts(std::vector<WorkRecord>* records) {
  if (g_auto_units.empty()) return;
  auto start = std::chrono::steady_clock::now();
  for (size_t index : g_auto_units) {
    WorkRecord& rec = (*records)[index];
    int32_t values[kMaxValues];
    const int n = PermutationSize(rec);
    for (int i = 0; i < n; ++i) values[i] = rec.Permutation[i];
    int bound = QuickUpperBound(values, n, kQuickBoundNodes);
    rec.FlipCount = static_cast<uint8_t>(std::min(bound + 1, kMaxFlipCount));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("flip counts of %zu units found in %.3f s\n", g_auto_units.size(), seconds);
}

bool ReadExisting(const char* path, std::vector<WorkRecord>* out) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return errno == ENOENT;
  WorkRecord rec;
  size_t got;
  while ((got = fread(&rec, 1, sizeof rec, f)) == sizeof rec) out->push_back(rec);
  fclose(f);
  if (got != 0) {
    fprintf(stderr, "make-db: %s: size is not a multiple of 128\n", path);
    return false;
  }
  return true;
}

bool WriteDatabase(const char* path, const std::vector<WorkRecord>& records) {
  if (!ReplaceFile(path, ".tmp", records.data(), records.size() * sizeof(WorkRecord), 0644)) {
    fprintf(stderr, "make-db: cannot write %s: %s\n", path, strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int MakeDbCommand(int argc, char** argv) {
  const char* path = kWorkFile;
  bool force = false;
  bool append = false;
  bool any_source = false;
  std::vector<WorkRecord> records;
  g_auto_units.clear();
  if (argc == 0) {
    MakeDbUsage();
    return 2;
  }
  // Options first, so that --append can read the old units before new ones.
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "-o") == 0) {
      // Without its file the command is incomplete; never fall back to the default.
      if (i + 1 >= argc) {
        fputs("make-db: unknown or incomplete argument -o\n", stderr);
        MakeDbUsage();
        return 2;
      }
      path = argv[++i];
    } else if (strcmp(argv[i], "--force") == 0)
      force = true;
    else if (strcmp(argv[i], "--append") == 0)
      append = true;
  }
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && !force && !append) {
    fprintf(stderr, "make-db: %s exists; use --append or --force\n", path);
    return 1;
  }
  if (append && !ReadExisting(path, &records)) return 1;
  const size_t before = records.size();
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    long n = 0, count = 0, seed = 0, flips = 0;
    if (strcmp(a, "-o") == 0) {
      ++i;
    } else if (strcmp(a, "--force") == 0 || strcmp(a, "--append") == 0) {
    } else if (strcmp(a, "--text") == 0 && i + 1 < argc) {
      if (!ReadTextUnits(argv[++i], &records)) return 1;
      any_source = true;
    } else if (strcmp(a, "--perms") == 0 && i + 3 < argc) {
      if (!ParseNumber(argv[i + 1], 1, 9, &n) || !ParseNumber(argv[i + 2], 0, kMaxFlipCount, &flips)) {
        fputs("make-db: --perms needs N from 1 to 9 and FLIPS from 0 to 151\n", stderr);
        return kExitUsage;
      }
      if (!AddPermutations(n, flips, argv[i + 3], &records)) return 1;
      i += 3;
      any_source = true;
    } else if (strcmp(a, "--random") == 0 && i + 5 < argc) {
      if (!ParseNumber(argv[i + 1], 1, 100, &n) || !ParseNumber(argv[i + 2], 1, 10000000, &count) ||
          !ParseNumber(argv[i + 3], 0, UINT32_MAX, &seed) || !ParseFlips(argv[i + 4], &flips)) {
        fputs(
            "make-db: --random needs N from 1 to 100, COUNT from 1 to 10000000, a SEED and FLIPS from 0 to "
            "151 or auto\n",
            stderr);
        return kExitUsage;
      }
      if (!AddRandom(n, count, seed, flips, argv[i + 5], &records)) return 1;
      i += 5;
      any_source = true;
    } else {
      fprintf(stderr, "make-db: unknown or incomplete argument %s\n", a);
      MakeDbUsage();
      return 2;
    }
  }
  if (!any_source) {
    MakeDbUsage();
    return 2;
  }
  if (records.size() > static_cast<size_t>(INT32_MAX)) {
    fputs("make-db: too many units\n", stderr);
    return 1;
  }
  SetAutoFlipCounts(&records);
  if (!WriteDatabase(path, records)) return 1;
  printf("%s: %zu units added, %zu in all\n", path, records.size() - before, records.size());
  return 0;
}
