// The user registry's loader on any bytes as USERS.DAT, then a conversation
// of user 1 and a registration through the connection handler, the operator
// tools' printing of every record, and the file reloaded, which must give
// the registry back.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/connection.h"
#include "fuzz/support/fuzzfolder.h"
#include "fuzz/support/records.h"
#include "server/recordtext.h"
#include "server/users.h"
#include "server/workdb.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("users", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFuzzState();
  WriteFuzzFile(kWorkFile, StandardWorkFile());
  WriteFuzzFile(kUsersFile, data, size);
  LoadWorkDatabase();
  const int32_t count = UserCount();
  FUZZ_CHECK(count == static_cast<int32_t>(size / sizeof(UserRecord)), std::to_string(count));
  for (int32_t id = 1; id < count; ++id) {
    const UserRecord& u = *FindUser(id);
    char text[sizeof u.User + 1], when[40];
    PrintableField(u.User, sizeof u.User, text);
    PrintableField(u.Team, sizeof u.Team, text);
    PrintableField(u.Mail, sizeof u.Mail, text);
    FormatPackedTime(u.Created, when, sizeof when);
    FormatPackedTime(u.Updated, when, sizeof when);
  }

  // User 1 with the password the record holds (cut where the handler cuts
  // it), then a new volunteer.
  std::string pass;
  if (const UserRecord* u = FindUser(1)) pass.assign(u->Pass, strnlen(u->Pass, sizeof u->Pass));
  pass = pass.substr(0, std::min(pass.find('\n'), pass.find('\r')));
  CheckReplies(ServeConnection("ID=1\nPASS=" + pass +
                               "\nINFO=3\nUSER=Ann\nMAIL=\nTEAM=Flippers\nGETWORK\n"
                               "RESULT=1: 1 solutions found in 9 nodes (4000000000 ms)\nEND\n"));
  CheckReplies(
      ServeConnection("ID=0\n\x01ID=" + std::to_string(count < 1 ? 1 : count) + "\nPASS=new\nEND\n"));
  CheckFilesMatchTables();
  return 0;
}
