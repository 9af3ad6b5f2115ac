#include "client/exchange.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "client/scheduler.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/results.h"
#include "files/settingkeys.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/signature.h"
#include "util/digits.h"
#include "view/logview.h"
#include "view/quitting.h"

const char kContactAddress[] = "volunteers@revstack-project.org";

namespace {

// What the volunteer waits for, named after the line it sent last.
enum State {
  kAwaitId = 0,
  kAwaitPass = 1,
  kAwaitInfo = 2,
  kAwaitUser = 3,
  kAwaitMail = 4,
  kAwaitTeam = 5,
  kAwaitResult = 6,
  kAwaitWork = 7,
  kAwaitConfirm = 8,
  kAwaitRange = 9,
};

// The project's contact address, which a deployment sets with ContactAddress.
std::string ContactAddress() {
  char text[kSettingTextSize];
  ReadSettingText("ContactAddress", text, sizeof text);
  return text[0] != '\0' ? std::string(text) : std::string(kContactAddress);
}

// A reply handler's result when the conversation goes on.
constexpr int kGoOn = 1;

// The conversation variables; one exchange runs at a time.
struct Conversation {
  LineReader reader;
  int sock = -1;
  int state = kAwaitId;
  bool password_from_outbox = false;
  int confirm_index = 0;
  // Units asked for ("GETWORK") and units taken in this call: no coordinator
  // may fill the queue beyond what was asked.
  int asked = 0;
  int taken = 0;
  std::string confirming;  // the unit of the confirmation awaiting its reply
  // When the last complete reply line arrived (or the call began): bytes
  // that end no line, carriage returns say, do not hold the call open.
  time_t last_line_at = 0;
};
Conversation g_conv;

void (*g_wait)() = nullptr;  // tests: in place of the sleep between receives

// Records a message followed by a text of any length and a line end.
void RecordWith(const char* prefix, const char* text) {
  std::string message(prefix);
  message += text;
  message += '\n';
  LogRecord(message.c_str());
}

// Builds a line in the outgoing buffer and sends it. Refuses (false, nothing
// sent) a line that would not fit, rather than sending a cut-off request.
bool SendFormatted(bool sign, const char* format, ...) {
  char line[kOutgoingLineSize];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) return false;
  if (sign && !SignLine(line, sizeof line)) return false;
  SendText(g_conv.sock, line);
  return true;
}

void SendPlain(const char* format, int value) { SendFormatted(false, format, value); }

void SendSetting(const char* format, const char* key) {
  char value[kSettingTextSize];
  ReadSettingText(key, value, sizeof value);
  SendFormatted(false, format, value);  // 255 characters always fit
}

// From states 0 and 1: a former password waiting in the outbox goes first.
void SendPassword() {
  for (;;) {
    std::optional<std::string> former = OutboxPassword();
    if (!former) break;
    if (SendFormatted(false, "PASS=%s\n", former->c_str())) {
      g_conv.password_from_outbox = true;
      g_conv.state = kAwaitPass;
      return;
    }
    // Never sendable; the text is a password, so it is not shown.
    LogRecord("Client: former password too long to send, dropped\n");
    OutboxRemovePassword();
  }
  g_conv.password_from_outbox = false;
  SendSetting("PASS=%s\n", "Password");
  g_conv.state = kAwaitPass;
}

// After the profile and after every completed step of the delivery phase.
void NextRequest() {
  for (;;) {
    if (std::optional<std::string> result = OutboxResult()) {
      if (SendFormatted(false, "RESULT=%s\n", result->c_str())) {
        g_conv.state = kAwaitResult;
        return;
      }
      // The results log keeps the line; the outbox lets it go so that the
      // lines behind it can still be delivered.
      LogRecord("Client: result line too long to send, removed from the outbox\n");
      RecordWith("", result->c_str());
      OutboxRemoveResult();
      continue;
    }
    if (QueueCount() < ReadSettingInt("Ranges")) {
      g_conv.asked++;
      SendFormatted(false, "GETWORK\n");
      g_conv.state = kAwaitWork;
      return;
    }
    if (std::optional<std::string> unit = QueueLine(g_conv.confirm_index)) {
      if (SendFormatted(true, "CONFIRM=%s", unit->c_str())) {
        g_conv.confirming = *unit;
        g_conv.state = kAwaitConfirm;
        return;
      }
      LogRecord("Client: queued unit too long to confirm\n");
      g_conv.confirm_index++;
      continue;
    }
    g_conv.confirm_index = 0;
    SendFormatted(true, "GETRANGE=%d", g_conv.confirm_index);
    g_conv.state = kAwaitRange;
    return;
  }
}

bool FitsAnInt(const char* digits) {
  const DigitRun run = ReadDigitRun(digits);
  return !run.beyond64 && run.exact <= static_cast<uint64_t>(INT32_MAX);
}

// Verifies a signed work line, drops its signature and queues it. A unit
// that was not asked for, or a line longer than the queue file holds whole
// (it would come back split, and a piece be confirmed), is refused: the call
// ends with kBadWork and the coordinator frees the unit when its claim ages.
int TakeWorkLine(char* line) {
  int checked = CheckLineSignature(line);
  if (checked != 0) return checked;
  CutAtSpace(line);
  if (g_conv.taken >= g_conv.asked) {
    LogRecord("Client: the coordinator sent a unit that was not asked for; it is not kept\n");
    return kBadWork;
  }
  size_t length = strlen(line);
  if (length >= static_cast<size_t>(kLinePieceSize)) {
    char message[128];
    snprintf(message, sizeof message,
             "Client: a work line of %zu characters is longer than the queue holds; refused\n", length);
    LogRecord(message);
    return kBadWork;
  }
  if (!QueueAdd(line)) {
    // Not confirmed: the call ends before its range request, so the
    // coordinator gives the unit back to the free ones.
    char message[160];
    snprintf(
        message, sizeof message,
        "Client: unit %d could not be stored in the work queue; the call ends and the coordinator takes it "
        "back\n",
        ReadNumber(line + 5, nullptr));
    LogRecord(message);
    return kClientError;
  }
  g_conv.taken++;
  return 0;
}

int HandleReply(char* line) {
  const bool ok = strcmp(line, "OK") == 0;
  switch (g_conv.state) {
    case kAwaitId:
      if (ok) {
        SendPassword();
        return kGoOn;
      }
      // An ID beyond what an int holds would be stored as another number,
      // someone else's perhaps: it is refused like any unexpected reply.
      if (StartsWith(line, "ID=") && FitsAnInt(line + 3)) {
        int32_t id = ReadNumber(line + 3, nullptr);
        SetSettingInt("UserID", id);
        SendPlain("ID=%d\n", id);
        return kGoOn;
      }
      {
        std::string message = "Wrong identification, please send an email to ";
        message += ContactAddress();
        message += '\n';
        LogRecord(message.c_str());
      }
      RecordWith("Internal Error D ", line);
      return kUnknownCommand1;
    case kAwaitPass:
      if (ok) {
        if (g_conv.password_from_outbox) {
          OutboxRemovePassword();
          SendPassword();
        } else {
          SendPlain("INFO=%d\n", 0);
          g_conv.state = kAwaitInfo;
        }
        return kGoOn;
      }
      LogRecord("Wrong password: unauthorized access\n");
      RecordWith("", line);
      return kUnknownCommand2;
    case kAwaitInfo:
      if (ok) {
        SendSetting("USER=%s\n", "UserName");
        g_conv.state = kAwaitUser;
        return kGoOn;
      }
      LogRecord("Bad informations\n");
      return kUnknownCommand11;
    case kAwaitUser:
      if (!ok) return kUnknownCommand3;
      SendSetting("MAIL=%s\n", "UserEmailAddr");
      g_conv.state = kAwaitMail;
      return kGoOn;
    case kAwaitMail:
      if (!ok) return kUnknownCommand4;
      SendSetting("TEAM=%s\n", "TeamName");
      g_conv.state = kAwaitTeam;
      return kGoOn;
    case kAwaitTeam:
      if (!ok) return kUnknownCommand5;
      NextRequest();
      return kGoOn;
    case kAwaitResult:
      if (ok) {
        OutboxRemoveResult();
        NextRequest();
        return kGoOn;
      }
      LogRecord("Cannot send line to the server\n");
      {
        std::string message = "Please contact ";
        message += ContactAddress();
        message += '\n';
        LogRecord(message.c_str());
      }
      return kUnknownCommand6;
    case kAwaitWork:
      if (ok) {
        NoMoreWork.store(1);
        SendText(g_conv.sock, "END\n");
        return 0;
      }
      if (StartsWith(line, "WORK=")) {
        int taken = TakeWorkLine(line);
        if (taken != 0) return taken;
        NextRequest();
        return kGoOn;
      }
      RecordWith("Internal Error E ", line);
      return kUnknownCommand7;
    case kAwaitConfirm:
      if (ok) {
        g_conv.confirm_index++;
        NextRequest();
        return kGoOn;
      }
      if (StartsWith(line, "REMOVE=")) {
        // The units behind move up, so the index already names the next one.
        // The removal goes by the unit's text: the worker may have removed the
        // unit it finished meanwhile, and the position would name another.
        QueueRemoveLine(g_conv.confirming.c_str());
        NextRequest();
        return kGoOn;
      }
      RecordWith("Internal Error B ", line);
      return kUnknownCommand8;
    case kAwaitRange:
      if (ok) {
        SendText(g_conv.sock, "END\n");
        return 0;
      }
      if (StartsWith(line, "WORK=")) {
        int taken = TakeWorkLine(line);
        if (taken != 0) return taken;
        g_conv.confirm_index++;
        SendFormatted(true, "GETRANGE=%d", g_conv.confirm_index);
        return kGoOn;
      }
      RecordWith("Internal Error F ", line);
      return kUnknownCommand7;
  }
  return kUnknownCommand1;  // no other state exists
}

// The time limits, as the coordinator keeps them: the age whatever arrives,
// and the silence from the last complete line.
int CheckLimits(time_t now) {
  if (now - g_conv.reader.started_at >= kConnectionLimitSeconds) {
    LogPrint("Client: too long connection\n");
    return kTimeout;
  }
  if (now - g_conv.last_line_at >= kSilenceLimitSeconds) {
    LogPrint("Client: too long delay\n");
    return kTimeout;
  }
  return 0;
}

}  // namespace

int ConfirmIndex() { return g_conv.confirm_index; }

void SetExchangeWait(void (*wait)()) { g_wait = wait; }

int ClientExchange(int sock) {
  g_conv.sock = sock;
  ResetLineReader(&g_conv.reader, WallTime());
  g_conv.last_line_at = g_conv.reader.started_at;
  g_conv.confirm_index = 0;
  g_conv.asked = 0;
  g_conv.taken = 0;
  g_conv.password_from_outbox = false;
  g_conv.confirming.clear();
  SendPlain("ID=%d\n", ReadSettingInt("UserID"));
  NoMoreWork.store(0);
  g_conv.state = kAwaitId;
  if (Quitting.load()) return 0;

  const bool verbose = Verbose();
  for (;;) {
    if (g_wait != nullptr) {
      g_wait();
    } else {
      SleepMs(10);
    }
    time_t now = WallTime();
    int error = 0;
    switch (ReceiveChunk(&g_conv.reader, sock, now, &error)) {
      case ReceiveResult::kFailed: {
        char message[64];
        snprintf(message, sizeof message, "Internal Error A %d\n", error);
        LogRecord(message);
        return kServerError;
      }
      case ReceiveResult::kPeerClosed:
        // Nobody is left to answer; waiting out the silence limit gains nothing.
        return kServerHasLeft;
      case ReceiveResult::kNothing:
        if (int limit = CheckLimits(now)) return limit;
        break;
      case ReceiveResult::kData:
        for (;;) {
          ByteResult taken = TakeLine(&g_conv.reader);
          if (taken == ByteResult::kEmpty) break;
          if (taken == ByteResult::kTooLong) {
            LogRecord("Client: Input line too long\n");
            return kLineTooLong;
          }
          g_conv.last_line_at = now;
          char* line = g_conv.reader.line_buffer;
          if (verbose) {
            std::string echo = "C:";
            echo += line;
            echo += '\n';
            LogPrint(echo.c_str());
          }
          int handled = HandleReply(line);
          if (handled != kGoOn) return handled;
        }
        // A peer that trickles bytes which end no line is not waited for.
        if (int limit = CheckLimits(now)) return limit;
        break;
    }
    if (Quitting.load()) return 0;
  }
}
