// The coordinator's handling of one volunteer connection: each poll receives
// what has arrived, enforces the time and length limits and carries out at
// most one complete line.
//
// Only the listener thread calls these; a slot belongs to the client table.
#pragma once

#include <cstdint>
#include <ctime>

#include "protocol/framing.h"
#include "server/workdb.h"

inline constexpr int32_t kNoUser = -1;
// Units one conversation can have handed out and not yet confirmed: never
// more than a volunteer may hold at once.
inline constexpr int kHandedCapacity = kMaxHeldUnits;

struct ClientSlot {
  int32_t Socket = -1;           // -1: the slot is free
  uint32_t address = 0;          // the peer's IPv4 address, in network order
  int32_t Version = 0;           // the last "VERSION=" number; nothing reads it
  int32_t PasswordAccepted = 0;  // a "PASS=" was accepted on this connection
  int32_t Id = -1;               // the user ID named here; -1 before any
  char Pass[16] = "";            // the last "PASS=" value, at most 15 bytes
  int32_t UserEntry = kNoUser;   // the attached user's ID, looked up at each use
  // The received chunk and the line so far (protocol/framing.h); of its
  // times the coordinator reads only started_at, the age limit's start, and
  // counts silence from last_line_at instead of last_data_at.
  LineReader reader{};
  time_t Now = 0;           // the clock at the latest time-limit test
  time_t last_line_at = 0;  // when the last complete line arrived (or the accept)
  // Units given out by "GETWORK" here and neither confirmed nor closed by a
  // range request yet: freed again when the volunteer leaves before either.
  int32_t handed[kHandedCapacity] = {};
  int32_t handed_count = 0;
  // The conversation ends because the volunteer is gone (it closed the
  // connection, went silent, outstayed the age limit or could not be sent
  // to): what it was handed and did not keep is freed at the end.
  bool volunteer_gone = false;
};

// Forgets what is kept per remote address (registrations of the last hour,
// wrong passwords and the wait they impose); the listener's start.
void ForgetAddresses();

// Puts a slot in the state of a freshly accepted connection on sock.
void ResetClientSlot(ClientSlot* slot, int32_t sock, time_t now);

// Serves the slot once: 0 or an ErrorCode for the listener to end the
// conversation with (EndConversation). The connection ends with -986 once it
// is 600 seconds old, whatever it sends, or 120 seconds after its last
// complete line. "END", a peer that closed the connection and a WORK line
// that could not be sent end it here (Socket -1) with result 0.
int ServeClient(ClientSlot* slot);

// The one end of every conversation: sends the "Err=" line for a non-zero
// code, frees the units handed out and not kept when the volunteer is gone
// (the coordinator's own refusals keep them: the volunteer received every
// unit it was given), closes the socket and resets the slot to free.
void EndConversation(ClientSlot* slot, int code);

// Sends "Err=%d (%s)\n" for the code and appends the same line to ERRORS.LOG.
void SendError(int code, int sock);

inline constexpr const char* kErrorsLog = "ERRORS.LOG";
