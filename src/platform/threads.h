// Threads that are created held at a start gate, so that their creator can
// place them (affinity, priority) before they run their body.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct ThreadGate;

// Creates a detached thread with a stack of stack_size bytes (0: the system's
// default) that waits at its gate until OpenThreadGate. On success returns 0,
// fills *tid with the thread's kernel id and *gate with its gate, which the
// caller must open exactly once. On failure returns an errno value, and
// nothing was created. Sanitizer builds enlarge the stack, since their
// instrumentation multiplies the size of every frame.
int CreateGatedThread(size_t stack_size, void (*body)(void*), void* arg, ThreadGate** gate, pid_t* tid);

// From a thread at the program's normal scheduling level (the main thread at
// start): starts the thread that creates every later gated thread, so that
// none inherits the idle policy or nice value of the thread that asks for it.
// Until then (and when it fails: false) the asking thread creates them.
bool StartThreadSpawner();

// Lets the thread go: with run it calls its body, without it ends at once.
void OpenThreadGate(ThreadGate* gate, bool run);

// The kernel id of the calling thread.
pid_t CurrentThreadId();

// Tests: the creation that comes skip creations from now fails with error
// instead, once; error 0 removes a pending fault.
void InjectThreadCreateFault(int skip, int error);
