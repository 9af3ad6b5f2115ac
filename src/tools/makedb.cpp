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
  std::string text;
  bool opened = false;
  if (!ReadWholeFile(path, &text, &opened)) {
    fprintf(stderr, "make-db: cannot %s %s: %s\n", opened ? "read" : "open", path, strerror(errno));
    return false;
  }
  std::string line;
  int number = 0;
  bool ok = true;
  size_t at = 0;
  while (ok && at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    line.assign(text, at, end - at);
    at = end + 1;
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
  return ok;
}

// Where each record came from: the units already in the file, a --text
// file (by its name), or a generator.
constexpr int kFromFile = -1;
constexpr int kFromGenerator = -2;
std::vector<int> g_origin;              // one entry per record
std::vector<const char*> g_text_files;  // the --text files, by index

// The name of the index-th of count generated stacks: NAME.K, K with the
// width of count, so that no name of the batch is the start of another and
// each stack is a family of its own.
bool UnitName(const char* prefix, unsigned long index, unsigned long count, std::string* name) {
  const int width = snprintf(nullptr, 0, "%lu", count);
  char text[64];
  snprintf(text, sizeof text, "%s.%0*lu", prefix, width, index);
  *name = text;
  if (const char* problem = NameProblem(*name)) {
    fprintf(stderr, "make-db: %s: %s\n", text, problem);
    return false;
  }
  return true;
}

std::string NameOf(const WorkRecord& rec) { return std::string(rec.ProblemName, ProblemNameLength(rec)); }

bool SameStack(const WorkRecord& a, const WorkRecord& b) {
  return memcmp(a.Permutation, b.Permutation, sizeof a.Permutation) == 0;
}

// A solution reported for one unit lowers every free unit whose name begins
// with the unit's family, so a family must hold one stack only. For every
// new unit whose family also takes in another stack: a generated one is
// refused (false), one of a --text file is warned about once per family.
bool CheckFamilies(const std::vector<WorkRecord>& records) {
  std::vector<std::string> names(records.size());
  std::vector<size_t> by_name(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    names[i] = NameOf(records[i]);
    by_name[i] = i;
  }
  std::sort(by_name.begin(), by_name.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  std::vector<std::string> sorted_names;
  sorted_names.reserve(records.size());
  for (size_t i : by_name) sorted_names.push_back(std::move(names[i]));
  std::string last_family;
  bool ok = true;
  for (size_t at = 0; at < by_name.size(); ++at) {
    const WorkRecord& rec = records[by_name[at]];
    const std::string& name = sorted_names[at];
    const std::string family = name.substr(0, FamilyLength(name.data(), name.size()));
    if (family.empty() || family == last_family) continue;
    last_family = family;
    // The names that begin with the family follow each other in sorted order.
    auto first = std::lower_bound(sorted_names.begin(), sorted_names.end(), family);
    for (auto it = first; it != sorted_names.end() && it->compare(0, family.size(), family) == 0; ++it) {
      const size_t other = by_name[static_cast<size_t>(it - sorted_names.begin())];
      if (SameStack(rec, records[other])) continue;
      const int a = g_origin[by_name[at]];
      const int b = g_origin[other];
      if (a == kFromFile && b == kFromFile) continue;  // the file's own units stay as they were
      const std::string other_name = NameOf(records[other]);
      if (a == kFromGenerator || b == kFromGenerator) {
        fprintf(stderr,
                "make-db: %s and %s are different stacks, but a solution of %s would lower %s (family %s): "
                "choose names where no family starts another\n",
                name.c_str(), other_name.c_str(), name.c_str(), other_name.c_str(), family.c_str());
        ok = false;
      } else {
        const int text = std::max(a, b);
        fprintf(stderr,
                "make-db: warning: %s: %s and %s are different stacks in one family %s: a solution of one "
                "lowers the flip count of the other\n",
                g_text_files[static_cast<size_t>(text)], name.c_str(), other_name.c_str(), family.c_str());
      }
      break;
    }
  }
  return ok;
}

bool AddPermutations(long n, long flips, const char* prefix, std::vector<WorkRecord>* out) {
  std::vector<long> values(static_cast<size_t>(n));
  unsigned long count = 1;
  for (long i = 0; i < n; ++i) {
    values[static_cast<size_t>(i)] = i + 1;
    count *= static_cast<unsigned long>(i + 1);
  }
  unsigned long index = 0;
  do {
    std::string name;
    if (!UnitName(prefix, ++index, count, &name)) return false;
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
    if (!UnitName(prefix, static_cast<unsigned long>(k + 1), static_cast<unsigned long>(count), &name))
      return false;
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

// The records already in the database; a file that cannot be read is never
// rewritten with fewer of them.
bool ReadExisting(const char* path, std::vector<WorkRecord>* out) {
  std::string image;
  bool opened = false;
  if (!ReadWholeFile(path, &image, &opened)) {
    if (!opened && errno == ENOENT) return true;
    fprintf(stderr, "make-db: cannot read %s: %s\n", path, strerror(errno));
    return false;
  }
  if (image.size() % sizeof(WorkRecord) != 0) {
    fprintf(stderr, "make-db: %s: size is not a multiple of 128\n", path);
    return false;
  }
  const size_t count = image.size() / sizeof(WorkRecord);
  const size_t before = out->size();
  out->resize(before + count);
  if (count > 0) memcpy(out->data() + before, image.data(), image.size());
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
  g_origin.clear();
  g_text_files.clear();
  if (argc == 0) return UsageError("make-db", "no source given");
  // Options first, so that --append can read the old units before new ones.
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "-o") == 0) {
      // Without its file the command is incomplete; never fall back to the default.
      if (i + 1 >= argc) return UsageError("make-db", "option '-o' needs a value");
      path = argv[++i];
    } else if (strncmp(argv[i], "-o", 2) == 0) {
      path = argv[i] + 2;
    } else if (strcmp(argv[i], "--force") == 0) {
      force = true;
    } else if (strcmp(argv[i], "--append") == 0) {
      append = true;
    }
  }
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && !force && !append) {
    fprintf(stderr, "make-db: %s exists; use --append or --force\n", path);
    return 1;
  }
  if (append && !ReadExisting(path, &records)) return 1;
  g_origin.assign(records.size(), kFromFile);
  const size_t before = records.size();
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    long n = 0, count = 0, seed = 0, flips = 0;
    if (strcmp(a, "-o") == 0) {
      ++i;
    } else if (strncmp(a, "-o", 2) == 0 || strcmp(a, "--force") == 0 || strcmp(a, "--append") == 0) {
    } else if ((strcmp(a, "--text") == 0 && i + 1 < argc) || strncmp(a, "--text=", 7) == 0) {
      const char* file = a[6] == '=' ? a + 7 : argv[++i];
      if (!ReadTextUnits(file, &records)) return 1;
      g_origin.resize(records.size(), static_cast<int>(g_text_files.size()));
      g_text_files.push_back(file);
      any_source = true;
    } else if (strcmp(a, "--perms") == 0 && i + 3 < argc) {
      if (!ParseNumber(argv[i + 1], 1, 9, &n) || !ParseNumber(argv[i + 2], 0, kMaxFlipCount, &flips))
        return UsageError("make-db", "--perms needs N from 1 to 9 and FLIPS from 0 to 151");
      if (!AddPermutations(n, flips, argv[i + 3], &records)) return 1;
      g_origin.resize(records.size(), kFromGenerator);
      i += 3;
      any_source = true;
    } else if (strcmp(a, "--random") == 0 && i + 5 < argc) {
      if (!ParseNumber(argv[i + 1], 1, 100, &n) || !ParseNumber(argv[i + 2], 1, 10000000, &count) ||
          !ParseNumber(argv[i + 3], 0, UINT32_MAX, &seed) || !ParseFlips(argv[i + 4], &flips))
        return UsageError(
            "make-db",
            "--random needs N from 1 to 100, COUNT from 1 to 10000000, a SEED and FLIPS from 0 to "
            "151 or auto");
      if (!AddRandom(n, count, seed, flips, argv[i + 5], &records)) return 1;
      g_origin.resize(records.size(), kFromGenerator);
      i += 5;
      any_source = true;
    } else {
      return UsageError("make-db", std::string("unknown or incomplete argument '") + a + "'");
    }
  }
  if (!any_source) return UsageError("make-db", "no source given");
  if (records.size() > static_cast<size_t>(INT32_MAX)) {
    fputs("make-db: too many units\n", stderr);
    return 1;
  }
  if (!CheckFamilies(records)) return 1;
  SetAutoFlipCounts(&records);
  if (!WriteDatabase(path, records)) return 1;
  printf("%s: %zu units added, %zu in all\n", path, records.size() - before, records.size());
  return 0;
}
