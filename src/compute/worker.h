// The worker and ticker threads: computing the queued units in the background.
#pragma once

#include <atomic>

// Continue: starts the worker and ticker unless computing is fully idle.
void StartComputation();
// Stop: asks the worker to stop at its next node; nothing when not running.
void HaltComputation();
// The last step of shutdown: stop and wait until the worker has ended.
void WaitForWorker();

extern std::atomic<int> WorkerRunning;
extern std::atomic<int> TickerRunning;
