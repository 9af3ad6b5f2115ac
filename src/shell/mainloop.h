// The steps of the main loop that every front end shares. Each runs on the
// main thread, from the front end's own loop (a poll loop, or the toolkit's
// event loop).
#pragma once

#include <cstdint>

// Carries out the posted commands in posting order until none waits or Exit
// asked the loop to end.
void RunPostedCommands();

// True once Exit (or an orderly close) asked the main loop to end.
bool MainLoopShouldEnd();

// Answers the knocks of second copies waiting on the instance lock (the
// front end polls InstanceLockFd() for readability): shows the main window
// when one came from this user.
void AnswerKnocks();

// The control socket (revstack-tool status and ctl) is answered the same way:
// the front end polls ControlFd() and calls AnswerControl (shell/control.h).

// The close request (the window's close box, SIGTERM, SIGINT, the end of the
// session): shutdown begins, and the search stops once it handed over a
// checkpoint, or after kCloseCheckpointWaitMs (compute/worker.h,
// CheckpointAndHalt). The front end then calls PrepareExit (and FinishExit
// after its loop).
void RequestClose();
inline constexpr uint32_t kCloseCheckpointWaitMs = 1000;

// The end for a front end told to exit when the work is done: nothing queued
// or computing, no call running or wanted, every result delivered, and the
// last call found no more work. Results still waiting ask for a call at once.
bool AllWorkDone();

// For a front end told to exit when the work is done: true once as many calls
// in a row have failed as the setting FailedCallLimit allows, so that a
// script is not kept waiting for a coordinator that does not answer.
bool CallsGivenUp();
