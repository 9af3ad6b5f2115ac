// The connection scheduler: when the volunteer calls the coordinator.
//
// Owned by the client unit. The flags are shared by every thread; the last
// connection is written only by the connection thread (and by start-up
// before it exists) and read by CheckConnectionWanted on any thread.
#pragma once

#include <atomic>
#include <cstdint>

// Sets ConnectWanted when a call is due; never clears it. Any thread.
void CheckConnectionWanted();
// Creates the connection thread unless it is already there.
void StartConnectionThread();
void LoadLastConnection();
void SaveLastConnection();

// A call is wanted: set by CheckConnectionWanted and by the commands (any
// thread), cleared by the connection thread when it starts the call.
extern std::atomic<int> ConnectWanted;
// The last call was answered "No more work" (set by the exchange, cleared at
// the start of every call): the queue rule then waits an hour, while a result
// waiting in the outbox goes two to five minutes after the call.
extern std::atomic<int> NoMoreWork;
// A call runs: taken 0 -> 1 by ClientConnect with a compare-and-swap, so two
// callers never converse at once; cleared when the call ends.
extern std::atomic<int> ClientBusy;

// One call: connect to the coordinator (settings ServerHost and ServerPort,
// by default localhost and 2020), run ClientExchange, close. 0 when a
// connection was attempted, whatever came of it; -966 while another call runs;
// -969 when no socket could be made. Run by the connection thread.
//
// A call that could not connect, or that the coordinator ended with an error,
// makes the connection thread wait before the next: 30 seconds after the
// first failure, doubling up to one hour, each wait shortened at random by up
// to a quarter; a call that succeeds ends the waiting. Each failure logs one
// line with where the call went, why it failed and when the next comes.
int ClientConnect();

// The user asked for a call (User Information's OK, ctl update): the call is
// made at the next tick, whatever wait a failure or a refused call had set.
// Any thread.
void CallCoordinatorNow();

// Failed calls since the last one that succeeded. Any thread.
int FailedCallsInARow();

// The last connection in memory, as a PackedTime.
uint32_t LastConnection();

// True from StartConnectionThread until the thread has seen Quitting and ended.
bool ConnectionThreadRunning();

// Tests: how many ticks the connection thread has made, each after it looked
// at the flags and the clock; a test waits for the count to move instead of
// sleeping.
uint32_t ConnectionThreadTicks();

// Tests: the random part taken off each wait after a failed call comes from
// cut(most) (at most most milliseconds) instead of the random source;
// nullptr restores the random source.
void SetRetryCutSeam(uint32_t (*cut)(uint32_t most));

// Tests: puts the flags, the last connection and the counters back to their
// start values. The connection thread must not be running.
void ResetScheduler();
