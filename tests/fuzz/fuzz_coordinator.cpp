// The coordinator's handling of one volunteer's connection, in process: a
// fresh work table and user registry in the folder, the bytes sent over a
// socket pair, every line carried out as the listener does (ServeClient once
// per cycle, a failure answered with its "Err=" line and the slot freed),
// then the statistics pass of the next idle moment. Afterwards the replies
// must be lines of the protocol, the tables must still hold their
// invariants, and the files reloaded must give the tables back.
//
// Input: the volunteer's bytes. A byte 0x01 is a pause: what came before it
// is served until nothing is pending, and the clock moves on 50 seconds, so
// that the silence and age limits can be reached.
#include <cstdint>
#include <string>

#include "fuzz/support/connection.h"
#include "fuzz/support/fuzzfolder.h"
#include "fuzz/support/records.h"
#include "server/users.h"
#include "server/workdb.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("coordinator", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFuzzState();
  WriteFuzzFile("REVSTACK.INI", "Verbose=1\r\n");
  WriteFuzzFile(kWorkFile, StandardWorkFile());
  WriteFuzzFile(kUsersFile, StandardUsersFile());
  LoadWorkDatabase();

  CheckReplies(ServeConnection(std::string(reinterpret_cast<const char*>(data), size)));
  CheckWorkInvariants();
  ComputeStatistics();
  CheckWorkInvariants();
  for (const UserRecord& u : UserTable()) {
    FUZZ_CHECK(u.Pass[sizeof u.Pass - 1] == 0 && u.User[sizeof u.User - 1] == 0 &&
                   u.Mail[sizeof u.Mail - 1] == 0 && u.Team[sizeof u.Team - 1] == 0,
               "a profile text without its terminator");
  }
  CheckFilesMatchTables();
  return 0;
}
