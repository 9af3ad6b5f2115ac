// show-users: prints the user registry; passwords are never shown.
#include <cstdio>

#include "server/recordtext.h"
#include "server/users.h"
#include "tools/commands.h"

int ShowUsersCommand(int argc, char** argv) {
  const char* path = argc > 0 ? argv[0] : kUsersFile;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    fprintf(stderr, "show-users: cannot open %s\n", path);
    return 1;
  }
  printf("%6s  %-24s  %-24s  %10s  %-19s  %-19s\n", "ID", "NAME", "TEAM", "HOURS", "CREATED (UTC)",
         "UPDATED (UTC)");
  UserRecord rec;
  long id = 0;
  long users = 0;
  while (fread(&rec, 1, sizeof rec, f) == sizeof rec) {
    // Record 0 is the file's placeholder, never a user.
    if (id > 0) {
      char name[sizeof rec.User + 1], team[sizeof rec.Team + 1], created[40], updated[40];
      PrintableField(rec.User, sizeof rec.User, name);
      PrintableField(rec.Team, sizeof rec.Team, team);
      FormatPackedTime(rec.Created, created, sizeof created);
      FormatPackedTime(rec.Updated, updated, sizeof updated);
      printf("%6ld  %-24s  %-24s  %10.2f  %-19s  %-19s\n", id, name, team, rec.Credit / 3600.0, created,
             updated);
      ++users;
    }
    ++id;
  }
  fclose(f);
  printf("%ld users\n", users);
  return 0;
}
