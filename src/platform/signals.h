// The signals that ask a front end to end (SIGINT, SIGTERM) and to reload
// (SIGHUP: a coordinator takes the units appended to its database), taken
// through a descriptor that the front end's loop watches.
#pragma once

// Blocks the three signals in the calling thread and returns a non-blocking
// signalfd that reads them, or -1 (errno set). Called before any thread
// exists, so that every thread inherits the mask and the signals arrive only
// through the descriptor.
int BlockCloseSignals();

// What a signal read from that descriptor asks for.
enum class CloseSignal { kNone, kClose, kReload };
// Reads one signal from the descriptor (kNone when none is waiting).
CloseSignal ReadCloseSignal(int fd);
