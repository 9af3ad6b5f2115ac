// show-db: prints every record of the work database and the totals per state.
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/fileio.h"
#include "server/recordtext.h"
#include "server/users.h"
#include "server/workdb.h"
#include "tools/commands.h"
#include "tools/tableout.h"

namespace {

// The names of the registry beside the database, by ID; empty when there is
// none to read.
std::map<long, std::string> UserNames(const std::string& database) {
  std::map<long, std::string> names;
  size_t slash = database.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : database.substr(0, slash + 1);
  std::string image;
  if (!ReadWholeFile((folder + kUsersFile).c_str(), &image)) return names;
  UserRecord rec;
  for (long id = 0; static_cast<size_t>(id + 1) * sizeof rec <= image.size(); ++id) {
    memcpy(&rec, image.data() + static_cast<size_t>(id) * sizeof rec, sizeof rec);
    char name[sizeof rec.User + 1];
    PrintableField(rec.User, sizeof rec.User, name);
    if (id > 0) names[id] = name;
  }
  return names;
}

// Why the bytes cannot be a record the coordinator or make-db wrote, or
// nullptr.
const char* WorkRecordProblem(const char* bytes) {
  WorkRecord rec;
  memcpy(&rec, bytes, sizeof rec);
  if (!PlausiblePackedTime(rec.ClaimTime)) return "holds a claim time that is no date";
  if (rec.ProblemName[0] == '\0' || !FieldEnds(rec.ProblemName, sizeof rec.ProblemName, true))
    return "holds no name ended within its field";
  for (size_t i = 0; rec.ProblemName[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(rec.ProblemName[i]);
    if (c <= ' ' || c > '~') return "holds a name with a blank or a control character";
  }
  const int n = PermutationSize(rec);
  if (n == 0) return "holds no stack";
  bool seen[sizeof rec.Permutation + 1] = {};
  for (int i = 0; i < n; ++i) {
    const int v = rec.Permutation[i];
    if (v > n || seen[v]) return "holds a stack that is not a permutation of 1 to its size";
    seen[v] = true;
  }
  for (size_t i = static_cast<size_t>(n); i < sizeof rec.Permutation; ++i) {
    if (rec.Permutation[i] != 0) return "holds bytes after the end of its stack";
  }
  return nullptr;
}

}  // namespace

int ShowDbCommand(int argc, char** argv) {
  TableFormat format = TableFormat::kText;
  std::string file;
  if (const int status = ReadTableOptions("show-db", argc, argv, &format, &file)) return status;
  const char* path = file.empty() ? kWorkFile : file.c_str();
  std::string data;
  if (!ReadRecordFile("show-db", path, sizeof(WorkRecord), "a work database", WorkRecordProblem, &data))
    return kExitFailure;
  std::map<long, std::string> names = UserNames(path);
  long totals[4] = {0, 0, 0, 0};  // free, held, done, withdrawn
  static const char* const kStates[] = {"free", "held", "done", "withdrawn"};
  TableWriter table(format,
                    Format("%8s  %-18s  %5s  %10s  %-9s  %-19s  %s", "WORK", "NAME", "FLIPS", "OWNER",
                           "STATE", "CLAIMED (UTC)", "OWNER NAME"),
                    "work,name,flips,owner,owner_name,state,claimed_utc");
  WorkRecord rec;
  long index = 0;
  for (size_t at = 0; at < data.size(); at += sizeof rec) {
    memcpy(&rec, data.data() + at, sizeof rec);
    int state = rec.Owner == 0 ? 0 : rec.Owner > 0 ? 1 : rec.Owner == -1 ? 3 : 2;
    // A done record names its user with bit 31 set.
    long owner = state == 2 ? static_cast<long>(static_cast<uint32_t>(rec.Owner) & 0x7FFFFFFFu) : rec.Owner;
    std::string owner_name = (state == 1 || state == 2) && names.count(owner) ? names[owner] : "";
    char name[sizeof rec.ProblemName + 1];
    PrintableField(rec.ProblemName, sizeof rec.ProblemName, name);
    char claimed[40];
    FormatPackedTime(rec.ClaimTime, claimed, sizeof claimed);
    unsigned flips = rec.FlipCount;
    table.Row(Format("%8ld  %-18s  %5u  %10ld  %-9s  %-19s  %s", index, name, flips, owner, kStates[state],
                     claimed, owner_name.empty() ? "-" : owner_name.c_str()),
              Format("%ld,%s,%u,%ld,%s,%s,%s", index, CsvField(name).c_str(), flips, owner,
                     CsvField(owner_name).c_str(), kStates[state], claimed),
              {{"work", index},
               {"name", name},
               {"flips", flips},
               {"owner", owner},
               {"owner_name", owner_name},
               {"state", kStates[state]},
               {"claimed_utc", claimed}});
    ++totals[state];
    ++index;
  }
  table.Finish(Format("%ld records: %ld free, %ld held, %ld done, %ld withdrawn", index, totals[0], totals[1],
                      totals[2], totals[3]));
  return kExitOk;
}
