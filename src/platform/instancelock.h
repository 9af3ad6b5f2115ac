// The one-copy-per-folder lock: a listening abstract Unix socket whose name
// comes from the folder's key. The kernel frees the name with its holder, so
// a crashed copy never leaves a stale lock.
//
// Main thread only (start-up, the main loop, the end).
#pragma once

#include <cstddef>
#include <cstdint>

// "TRI %ld" of the key; out holds at least 16 bytes.
void InstanceLockName(int32_t key, char* out, size_t size);

enum { kLockAcquired = 0, kLockHeld = 1, kLockFailed = -1 };

// Listens on the abstract Unix socket named by the lock name. kLockHeld when
// another process listens there already.
int CreateInstanceLock(int32_t key);

// The listening socket (for poll), or -1.
int InstanceLockFd();

// Accepts every pending request of a second copy; returns how many came from
// this user (any local user can reach an abstract socket). Never blocks.
int AcceptInstanceRequests();

void CloseInstanceLock();

// The second copy's part: waits 750 ms, then asks the copy that holds the lock
// to show itself. true when it was reached.
bool ActivateFirstCopy(int32_t key);

// Test seam: the wait before a second copy knocks (750 ms in the program).
void SetActivationDelay(uint32_t ms);
