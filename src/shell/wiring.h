// The calls that lower layers make upwards, wired to the program's own parts.
#pragma once

// Installs the program's report sink (the log view, the results log, the
// outbox, the title), QueueAdd's start of computing and OutboxAdd's check
// for a call, and the worker's call when its queue runs empty. Made once at
// start, before anything runs; calling it again changes nothing.
void InstallProgramHooks();
