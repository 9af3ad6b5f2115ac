// show-users: prints the user registry; e-mail addresses and passwords are
// never shown.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "server/recordtext.h"
#include "server/users.h"
#include "tools/commands.h"
#include "tools/tableout.h"

namespace {

// Why the bytes cannot be a record of the registry, or nullptr.
const char* UserRecordProblem(const char* bytes) {
  UserRecord rec;
  memcpy(&rec, bytes, sizeof rec);
  if (!PlausiblePackedTime(rec.Created) || !PlausiblePackedTime(rec.Updated))
    return "holds a time that is no date";
  if (!FieldEnds(rec.Pass, sizeof rec.Pass, false) || !FieldEnds(rec.User, sizeof rec.User, false) ||
      !FieldEnds(rec.Mail, sizeof rec.Mail, false) || !FieldEnds(rec.Team, sizeof rec.Team, false))
    return "holds a text that does not end within its field";
  return nullptr;
}

}  // namespace

int ShowUsersCommand(int argc, char** argv) {
  TableFormat format = TableFormat::kText;
  std::string file;
  if (const int status = ReadTableOptions("show-users", argc, argv, &format, &file)) return status;
  const char* path = file.empty() ? kUsersFile : file.c_str();
  std::string data;
  if (!ReadRecordFile("show-users", path, sizeof(UserRecord), "a user registry", UserRecordProblem, &data))
    return kExitFailure;
  TableWriter table(format,
                    Format("%6s  %-24s  %-24s  %10s  %-19s  %-19s", "ID", "NAME", "TEAM", "HOURS",
                           "CREATED (UTC)", "UPDATED (UTC)"),
                    "id,name,team,credit_seconds,created_utc,updated_utc");
  UserRecord rec;
  long id = 0;
  long users = 0;
  for (size_t at = 0; at < data.size(); at += sizeof rec) {
    memcpy(&rec, data.data() + at, sizeof rec);
    // Record 0 is the file's placeholder, never a user.
    if (id > 0) {
      char name[sizeof rec.User + 1], team[sizeof rec.Team + 1], created[40], updated[40];
      PrintableField(rec.User, sizeof rec.User, name);
      PrintableField(rec.Team, sizeof rec.Team, team);
      FormatPackedTime(rec.Created, created, sizeof created);
      FormatPackedTime(rec.Updated, updated, sizeof updated);
      table.Row(Format("%6ld  %-24s  %-24s  %10.2f  %-19s  %-19s", id, name, team, rec.Credit / 3600.0,
                       created, updated),
                Format("%ld,%s,%s,%u,%s,%s", id, CsvField(name).c_str(), CsvField(team).c_str(), rec.Credit,
                       created, updated),
                {{"id", id},
                 {"name", name},
                 {"team", team},
                 {"credit_seconds", rec.Credit},
                 {"created_utc", created},
                 {"updated_utc", updated}});
      ++users;
    }
    ++id;
  }
  table.Finish(Format("%ld users", users));
  return kExitOk;
}
