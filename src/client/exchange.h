// The volunteer's side of one conversation with the coordinator.
//
// Owned by the client unit. ClientExchange runs on the connection thread
// only, one conversation at a time (ClientConnect guards it with ClientBusy);
// its conversation variables live in exchange.cpp and are reset at the start
// of every exchange. The queue, the outbox and the settings are reached only
// through their own guarded operations.
#pragma once

// The project's contact address, completing two of the exchange's messages
// unless the setting ContactAddress names another.
extern const char kContactAddress[];

// Size of the buffer in which every outgoing line is built, signature included.
constexpr int kOutgoingLineSize = 1024;

// Runs one conversation on a connected, non-blocking socket, which it does not
// close. 0 when the conversation ended normally (or Quitting was set), else a
// negative ErrorCode: -983 when the coordinator closed the connection, -986
// for a time limit, -999 for a line too long, and the code of the waiting step
// for any unexpected reply (an "Err=" line included).
int ClientExchange(int sock);

// The queue position of the next unit to confirm, as the last exchange left it.
int ConfirmIndex();

// Tests: runs in place of the 10 ms sleep before every receive, so that a
// test can hand the coordinator's replies over one by one without a clock;
// nullptr restores the sleep.
void SetExchangeWait(void (*wait)());
