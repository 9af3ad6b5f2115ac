// show-db: prints every record of the work database and the totals per state.
#include <cstdio>
#include <cstring>

#include "server/recordtext.h"
#include "server/workdb.h"
#include "tools/commands.h"

int ShowDbCommand(int argc, char** argv) {
  const char* path = argc > 0 ? argv[0] : kWorkFile;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    fprintf(stderr, "show-db: cannot open %s\n", path);
    return 1;
  }
  long totals[4] = {0, 0, 0, 0};  // free, held, done, withdrawn
  static const char* const kStates[] = {"free", "held", "done", "withdrawn"};
  printf("%8s  %-18s  %5s  %10s  %-9s  %s\n", "WORK", "NAME", "FLIPS", "OWNER", "STATE", "CLAIMED (UTC)");
  WorkRecord rec;
  size_t got;
  long index = 0;
  while ((got = fread(&rec, 1, sizeof rec, f)) == sizeof rec) {
    int state = rec.Owner == 0 ? 0 : rec.Owner > 0 ? 1 : rec.Owner == -1 ? 3 : 2;
    // A done record names its user with bit 31 set.
    long owner = state == 2 ? static_cast<long>(static_cast<uint32_t>(rec.Owner) & 0x7FFFFFFFu) : rec.Owner;
    char name[sizeof rec.ProblemName + 1];
    PrintableField(rec.ProblemName, sizeof rec.ProblemName, name);
    char claimed[40];
    FormatPackedTime(rec.ClaimTime, claimed, sizeof claimed);
    printf("%8ld  %-18s  %5u  %10ld  %-9s  %s\n", index, name, static_cast<unsigned>(rec.FlipCount), owner,
           kStates[state], claimed);
    ++totals[state];
    ++index;
  }
  fclose(f);
  printf("%ld records: %ld free, %ld held, %ld done, %ld withdrawn\n", index, totals[0], totals[1], totals[2],
         totals[3]);
  if (got != 0) {
    fprintf(stderr, "show-db: %s: %zu bytes after the last whole record\n", path, got);
    return 1;
  }
  return 0;
}
