// The coordinator's listener and clock threads.
//
// The listener thread owns the client table, the work database and the user
// registry; the clock thread only raises StatisticsDue. Both end by themselves
// once Quitting is set (or StopServer asks them to).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "server/handler.h"

inline constexpr int kClientSlots = 128;

// 1 asks the listener for a statistics pass at its next idle moment.
extern std::atomic<int> StatisticsDue;

// Starts the listener and clock threads (only when Server is on), on port
// 2020 or the setting ServerPort, unless they already run.
void StartServer();

// Marks all slots free.
void ResetClientTable();
// Accepts at most one pending connection into the first free slot.
void AcceptClient(int listen_socket);
// Serves every busy slot once; a failure is answered with its "Err=" line and
// frees the slot.
void PollClients();

// For tests and the load benchmark: starts the coordinator on the port (0
// picks an ephemeral one) with a polling cycle of cycle_ms (the program uses
// 100), and waits until it listens. Returns the port, or -1 when the set-up
// failed or the threads already run.
int StartServerOnPort(int port, int cycle_ms);
// The operator's changes, carried out by the listener thread (which alone
// touches the work table) between two passes over the clients.
enum ServerRequest {
  kServerReload = 1,    // take the units appended to REVSTACK.BIN
  kServerRelease = 2,   // free the unit `index`
  kServerWithdraw = 3,  // withdraw the unit `index`
};
inline constexpr int kServerRefused = -1;     // bad index, a failed write, not a database
inline constexpr int kServerNotRunning = -2;  // no coordinator runs, or it did not answer
inline constexpr int kServerDone = -3;        // a release of a done unit, which is withdrawn instead
// Any thread: asks and waits up to timeout_ms. For a reload the result is the
// number of units added; otherwise 0 once done.
int AskServer(int request, int32_t index, int timeout_ms);

// How the coordinator's start went, for a front end that must report it: 0
// while the listener sets up, the port once it listens, -1 when it could not
// listen. *work_loaded tells whether the work database was read.
int ServerStartResult(bool* work_loaded);
// Asks both threads to end, waits for them and frees the coordinator's state.
void StopServer();
// The client table, for tests that inspect it while the listener is stopped.
ClientSlot* ClientTableSlot(int index);
