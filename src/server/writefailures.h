// The operator's view of the coordinator's failed writes: one line for each
// run of failures of a file (in the log view and in ERRORS.LOG when that can
// still be written), not one per volunteer that was refused meanwhile.
//
// Only the listener thread writes the coordinator's files; nothing here locks.
#pragma once

// Shows "Server: cannot write %s: %s\n" (name, system error text) when the
// file's previous write succeeded; later failures of the same run show nothing.
void ReportWriteFailure(const char* name, int error);

// A write of the file succeeded: its next failure starts a new run.
void NoteWriteSucceeded(const char* name);

// Every file counts as written; also the reset for tests.
void ResetWriteFailures();
