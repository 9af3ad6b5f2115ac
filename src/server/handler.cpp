#include "server/handler.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "files/results.h"
#include "files/settingkeys.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/signature.h"
#include "server/users.h"
#include "server/workdb.h"
#include "util/digits.h"
#include "util/fields.h"
#include "view/logview.h"

namespace {

// A volunteer whose units finish within the call asks again and again in
// one conversation: the units it completed leave the list, so there is room
// for every unit it still holds (never more than kMaxHeldUnits).
void NoteHanded(ClientSlot* slot, int32_t index) {
  int32_t kept = 0;
  for (int32_t i = 0; i < slot->handed_count; ++i) {
    const WorkRecord* rec = WorkAt(slot->handed[i]);
    if (rec != nullptr && rec->Owner == slot->Id) slot->handed[kept++] = slot->handed[i];
  }
  slot->handed_count = kept;
  if (slot->handed_count < kHandedCapacity) slot->handed[slot->handed_count++] = index;
}

// A confirmation shows the volunteer kept the unit.
void NoteConfirmed(ClientSlot* slot, int32_t index) {
  for (int32_t i = 0; i < slot->handed_count; ++i) {
    if (slot->handed[i] == index) {
      slot->handed[i] = slot->handed[--slot->handed_count];
      return;
    }
  }
}

// The volunteer left before it could confirm what it was given: it may never
// have received those lines, and a unit it never queued would stay held, and
// count towards its limit, until the statistics pass days later. One it did
// queue is claimed back by its next confirmation. The operator always hears
// of it: a volunteer whose disk is full ends its call this way, too.
void FreeHanded(ClientSlot* slot) {
  for (int32_t i = 0; i < slot->handed_count; ++i) {
    if (ReleaseWork(slot->handed[i], slot->Id)) {
      char text[96];
      snprintf(text, sizeof text, "Server: unit %d free again, its volunteer left\n", slot->handed[i]);
      LogPrint(text);
    }
  }
  slot->handed_count = 0;
}

// The echo of a received line; a password never shows.
void EchoLine(const char* line) {
  char echo[1024];
  if (StartsWith(line, "PASS=")) {
    snprintf(echo, sizeof echo, "S:PASS=********\n");
  } else {
    // Cut to the buffer with its line end kept.
    snprintf(echo, sizeof echo - 1, "S:%s", line);
    strcat(echo, "\n");
  }
  LogPrint(echo);
}

// Both texts compared whole; the stored field is read no further than its size.
bool SameText(const char* field, size_t size, const char* value) {
  size_t n = strnlen(field, size);
  return strlen(value) == n && memcmp(field, value, n) == 0;
}

// With Verbose on, the operator's line for a registration, a unit handed out
// or a result: who (ID and name) and what.
void LogForOperator(const ClientSlot* slot, const char* what, const char* text) {
  if (!Verbose()) return;
  const UserRecord* user = FindUser(slot->Id);
  // The stored name fills its field, possibly with no terminator.
  char name[sizeof user->User + 1] = "";
  if (user != nullptr) CopyField(name, sizeof name, user->User);
  std::string line = std::string("Server: ") + what + " user " + std::to_string(slot->Id) + " (" + name + ")";
  if (text != nullptr) line += std::string(": ") + text;
  line += "\n";
  LogPrint(line.c_str());
}

// What the coordinator remembers of a remote address, in memory only: its
// registrations of the last hour, and its wrong passwords in a row with the
// time before which it may not try again.
struct AddressRecord {
  std::deque<time_t> registrations;
  int wrong_passwords = 0;
  time_t next_try_at = 0;
};
std::unordered_map<uint32_t, AddressRecord> g_addresses;

constexpr time_t kRegistrationWindowSeconds = 3600;
// Wrong passwords an address may send freely; after them, each further one
// makes it wait, 10 s and doubling to an hour.
constexpr int kFreeWrongPasswords = 3;
constexpr time_t kFirstPasswordWaitSeconds = 10;
constexpr time_t kLastPasswordWaitSeconds = 3600;

// True when the address may register one more user now; counts it then.
bool MayRegister(const ClientSlot* slot) {
  const int32_t bound = ReadSettingInt("MaxRegistrationsPerHour");
  if (bound <= 0) return true;
  std::deque<time_t>& times = g_addresses[slot->address].registrations;
  while (!times.empty() && slot->Now - times.front() >= kRegistrationWindowSeconds) times.pop_front();
  if (static_cast<int32_t>(times.size()) >= bound) {
    if (times.size() == static_cast<size_t>(bound)) {
      char dotted[INET_ADDRSTRLEN] = "?";
      in_addr a{};
      a.s_addr = slot->address;
      inet_ntop(AF_INET, &a, dotted, sizeof dotted);
      char text[160];
      snprintf(text, sizeof text, "Server: %s registered %d users within the hour; no more for now\n", dotted,
               bound);
      LogPrint(text);
      times.push_back(slot->Now);  // told once until the hour has passed
    }
    return false;
  }
  times.push_back(slot->Now);
  return true;
}

void NoteWrongPassword(const ClientSlot* slot) {
  AddressRecord& r = g_addresses[slot->address];
  if (++r.wrong_passwords <= kFreeWrongPasswords) return;
  time_t wait = kFirstPasswordWaitSeconds;
  for (int i = kFreeWrongPasswords + 1; i < r.wrong_passwords && wait < kLastPasswordWaitSeconds; ++i)
    wait *= 2;
  r.next_try_at = slot->Now + (wait < kLastPasswordWaitSeconds ? wait : kLastPasswordWaitSeconds);
}

int Identify(ClientSlot* slot, const char* value) {
  const char* end = nullptr;
  const int32_t id = ReadNumber(value, &end);
  if (*end != '\0') return kWrongId1;
  if (id == 0) {
    if (slot->Id >= 0) return kWrongId2;
    // An ID whose record is not written is given to nobody.
    // Nor is 0, which names nobody (an empty registry's first record).
    // One address may not hoard accounts (and the units each may hold).
    if (!MayRegister(slot)) return kServerError;
    const int32_t registered = NewUser();
    if (registered <= 0) return kServerError;
    slot->Id = registered;
    LogForOperator(slot, "registered", nullptr);
    char reply[32];
    snprintf(reply, sizeof reply, "ID=%d\n", slot->Id);
    SendText(slot->Socket, reply);
    return 0;
  }
  // Digits that wrap to a negative number name nobody.
  if (id < 0) {
    slot->UserEntry = kNoUser;
    return kWrongId3;
  }
  if (slot->Id >= 0 && slot->Id != id) return kUnmatchingId;
  slot->Id = id;
  if (FindUser(id) == nullptr) {
    slot->UserEntry = kNoUser;
    return kWrongId3;
  }
  slot->UserEntry = id;
  SendText(slot->Socket, "OK\n");
  return 0;
}

int TakePassword(ClientSlot* slot, UserRecord* user, const char* value) {
  CopyField(slot->Pass, sizeof slot->Pass, value);
  const bool has_password = strnlen(user->Pass, sizeof user->Pass) > 0;
  const bool same = SameText(user->Pass, sizeof user->Pass, slot->Pass);
  if (has_password && !slot->PasswordAccepted) {
    // An address that guessed wrong a few times waits before its next try:
    // a try before then is refused unchecked.
    auto known = g_addresses.find(slot->address);
    if (known != g_addresses.end() && slot->Now < known->second.next_try_at) return kWrongPassword;
    if (!same) {
      NoteWrongPassword(slot);
      return kWrongPassword;
    }
    if (known != g_addresses.end()) known->second.wrong_passwords = 0;
  }
  if (!same) {
    UserRecord changed = *user;
    CopyField(changed.Pass, sizeof changed.Pass, slot->Pass);
    if (!StoreUser(slot->UserEntry, changed)) return kServerError;
  }
  slot->PasswordAccepted = 1;
  SendText(slot->Socket, "OK\n");
  return 0;
}

// Digits only, read as a wrapping 32-bit number into *out; *out keeps the
// digits read even when another byte follows them.
bool ReadDigitsOnly(const char* value, int32_t* out) {
  const char* end = nullptr;
  *out = ReadNumber(value, &end);
  return *end == '\0';
}

int CheckSigned(char* line) {
  int code = CheckLineSignature(line);
  if (code != 0) return code;
  CutAtSpace(line);
  return 0;
}

int CarryOutLine(ClientSlot* slot, char* line) {
  if (Verbose()) EchoLine(line);

  if (StartsWith(line, "ID=")) return Identify(slot, line + 3);
  UserRecord* user = FindUser(slot->UserEntry);
  if (user == nullptr) return kNoId;
  if (StartsWith(line, "PASS=")) return TakePassword(slot, user, line + 5);
  if (!slot->PasswordAccepted && strnlen(user->Pass, sizeof user->Pass) > 0) return kNoPassword;

  if (StartsWith(line, "INFO=")) {
    // The digits read so far stay in memory; only an accepted line is saved.
    UserRecord changed = *user;
    if (!ReadDigitsOnly(line + 5, &changed.Info)) {
      user->Info = changed.Info;
      return kUnknownCommand12;
    }
    if (!StoreUser(slot->UserEntry, changed)) return kServerError;
    SendText(slot->Socket, "OK\n");
    return 0;
  }
  UserRecord changed = *user;
  char* field = nullptr;
  if (StartsWith(line, "USER=")) field = changed.User;
  if (StartsWith(line, "MAIL=")) field = changed.Mail;
  if (StartsWith(line, "TEAM=")) field = changed.Team;
  if (field != nullptr) {
    const char* value = line + 5;
    if (!SameText(field, 128, value)) {
      CopyField(field, 128, value);
      if (!StoreUser(slot->UserEntry, changed)) return kServerError;
    }
    SendText(slot->Socket, "OK\n");
    return 0;
  }
  if (StartsWith(line, "END")) {
    if (Verbose()) LogPrint("Closing client\n");
    // An orderly end: the volunteer read what it was given.
    EndConversation(slot, 0);
    return 0;
  }
  if (StartsWith(line, "VERSION=")) {
    if (!ReadDigitsOnly(line + 8, &slot->Version)) return kBadVersion;
    SendText(slot->Socket, "OK\n");
    return 0;
  }
  if (StartsWith(line, "GETWORK")) {
    const int32_t first = WorkFirstFree();
    const Claim claim = first < WorkCount() ? TryClaimWork(first, slot->Id, false) : Claim::kRefused;
    // A unit whose claim is not on file is handed to nobody.
    if (claim == Claim::kNotStored) return kServerError;
    if (claim == Claim::kTaken) {
      char work[1024 + kSignatureLength];
      snprintf(work, sizeof work, "%s", FormatWork(first));
      LogForOperator(slot, "unit handed to", FormatWork(first));
      SignLine(work, sizeof work);
      NoteHanded(slot, first);
      // A line that did not go out reached nobody, and nobody is left to
      // answer: the unit is freed with the rest.
      if (SendText(slot->Socket, work) != static_cast<int>(strlen(work))) {
        slot->volunteer_gone = true;
        EndConversation(slot, 0);
      }
      return 0;
    }
    SendText(slot->Socket, "OK\n");
    return kNoMoreWork;
  }
  if (StartsWith(line, "CONFIRM=")) {
    int code = CheckSigned(line);
    if (code != 0) return code;
    const char* work = line + 8;
    const Claim claim = ConfirmWork(work, slot->Id);
    if (claim == Claim::kNotStored) return kServerError;
    if (claim == Claim::kTaken) {
      NoteConfirmed(slot, ReadNumber(work + 5, nullptr));
      SendText(slot->Socket, "OK\n");
    } else {
      // Room for the longest line a volunteer can send, so the reply always
      // repeats the work text whole.
      char reply[sizeof "REMOVE=" + kLineCapacity + 1];
      snprintf(reply, sizeof reply, "REMOVE=%s\n", work);
      SendText(slot->Socket, reply);
    }
    return 0;
  }
  if (StartsWith(line, "GETRANGE=")) {
    int code = CheckSigned(line);
    if (code != 0) return code;
    int32_t ignored = 0;
    if (!ReadDigitsOnly(line + 9, &ignored)) return kBadWork;
    // The confirmations are over: whatever is still unconfirmed stays held.
    slot->handed_count = 0;
    SendText(slot->Socket, "OK\n");
    return 0;
  }

  char log_name[32];
  snprintf(log_name, sizeof log_name, "USER%d.LOG", slot->Id);
  char logged[kLineCapacity + 2];
  snprintf(logged, sizeof logged, "%s\n", line);
  AppendTextFile(log_name, logged, 0666);
  if (StartsWith(line, "RESULT=")) {
    LogForOperator(slot, "result from", line + 7);
    int code = RecordResult(line + 7, slot->Id);
    if (code != 0) return code;
    SendText(slot->Socket, "OK\n");
    return 0;
  }
  return kUnknownCommand10;
}

// Bytes that complete no line do not count: carriage returns or a line that
// never ends would otherwise hold the slot for as long as the peer likes.
int CheckSilence(ClientSlot* slot) {
  if (slot->Now - slot->last_line_at < kSilenceLimitSeconds) return 0;
  LogPrint("Server: too long delay\n");
  slot->volunteer_gone = true;
  return kTimeout;
}

}  // namespace

void ForgetAddresses() { g_addresses.clear(); }

void ResetClientSlot(ClientSlot* slot, int32_t sock, time_t now) {
  slot->Socket = sock;
  slot->Version = 0;
  slot->PasswordAccepted = 0;
  slot->Id = -1;
  memset(slot->Pass, 0, sizeof slot->Pass);
  slot->UserEntry = kNoUser;
  ResetLineReader(&slot->reader, now);
  slot->Now = now;
  slot->last_line_at = now;
  slot->handed_count = 0;
  slot->volunteer_gone = false;
}

int ServeClient(ClientSlot* slot) {
  LineReader* reader = &slot->reader;
  slot->Now = WallTime();
  // The age counts whatever arrives, so a peer that never stops sending still
  // gives its slot back.
  if (slot->Now - reader->started_at >= kConnectionLimitSeconds) {
    LogPrint("Server: too long connection\n");
    // As gone as a silent one: a conversation this long is not going on.
    slot->volunteer_gone = true;
    return kTimeout;
  }
  int error = 0;
  switch (ReceiveChunk(reader, slot->Socket, slot->Now, &error)) {
    case ReceiveResult::kFailed:
      slot->volunteer_gone = true;
      return kClientError;
    case ReceiveResult::kPeerClosed:
      // Nobody is left to answer: free the slot now rather than holding it
      // until the silence limit.
      slot->volunteer_gone = true;
      EndConversation(slot, 0);
      return 0;
    case ReceiveResult::kNothing:
      return CheckSilence(slot);
    case ReceiveResult::kData:
      break;
  }
  for (;;) {
    switch (TakeByte(reader)) {
      case ByteResult::kStored:
        continue;
      case ByteResult::kTooLong:
        LogRecord("Server: Input line too long\n");
        return kLineTooLong;
      case ByteResult::kLineEnd:
        slot->last_line_at = slot->Now;
        return CarryOutLine(slot, reader->line_buffer);
      case ByteResult::kCarriageReturn:  // costs a cycle, like a line
      case ByteResult::kEmpty:
        return CheckSilence(slot);
    }
  }
}

void EndConversation(ClientSlot* slot, int code) {
  if (slot->Socket == -1) return;
  if (code != 0) SendError(code, slot->Socket);
  if (slot->volunteer_gone) FreeHanded(slot);
  close(slot->Socket);
  ResetClientSlot(slot, -1, slot->Now);
}

void SendError(int code, int sock) {
  char line[96];
  snprintf(line, sizeof line, "Err=%d (%s)\n", code, ErrorText(code));
  SendText(sock, line);
  AppendTextFile(kErrorsLog, line, 0666);
}
