// The worker and ticker threads: computing the queued units in the background.
//
// The worker takes the head of the work queue, runs it, removes it once it ran
// to its end, and goes on until the queue is empty, a line is malformed, a
// stop is asked for, or the program quits. The ticker asks the running search
// for a progress report every DisplayFrequency seconds and for a checkpoint
// (files/checkpoint.h) every CheckpointSeconds; a unit whose checkpoint is
// there goes on from it, and a stopped unit keeps it. Both threads end by
// themselves: a halt sets the stop bit of SearchControl and the worker leaves
// at its next node. Everything here may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

// Continue: starts the worker and ticker unless computing is fully idle.
// Nothing once Quitting is set. A thread that cannot be created is reported
// in the log view and leaves computing idle.
void StartComputation();
// QueueAdd's start: as StartComputation, but a start that meets the wind-down
// of a run (the threads still ending) is kept and made as soon as the
// wind-down completes, so that new work never waits for the next call.
void StartComputationWhenIdle();
// Stop: asks the worker to stop at its next node; nothing when not running.
// WorkerRunning reads 0 once it returns.
void HaltComputation();
// The orderly stop (the program's close, Exit, SIGTERM, the end of the
// session): asks the running unit for a checkpoint, waits up to wait_ms for
// the search to reach an open node and hand it over, then halts as
// HaltComputation does. Without a run, or with CheckpointSeconds 0, it halts
// at once; when none came in time the last checkpoint stays. Quitting may
// be set already (the ticker then lets the search run until the checkpoint
// or the wait's end). The caller waits: main thread.
void CheckpointAndHalt(uint32_t wait_ms);
// The last step of shutdown: stop and wait until both threads have ended.
void WaitForWorker();
// Applies PlaceThread to the worker and the ticker, each while it exists (the
// Set Priority command), and the priority to the parallel search's threads.
void PlaceComputingThreads();

// The worker's call when it finds the queue empty (the program asks for a
// call to the coordinator); nullptr for none. Made on the worker thread.
void SetQueueEmptyCall(void (*call)());

// Computing is on: set by a start, cleared by the worker's end or a halt.
extern std::atomic<int> WorkerRunning;
// The ticker thread is alive.
extern std::atomic<int> TickerRunning;

// Tests: a call made by every start under its lock right after WorkerRunning
// goes up, before the threads exist (where a halt from another thread may
// land); nullptr for none.
void SetStartSeam(void (*seam)());

// Tests: how many times a ticker has woken and looked at the clock; a test
// waits for the count to move instead of sleeping.
uint32_t TickerWakes();

// Tests: stops any run, waits for both threads to end and puts every flag back
// (SearchControl included; Quitting is left alone).
void ResetComputation();
