// The one-copy-per-folder lock: an exclusive flock on REVSTACK.LCK in the
// working folder, a file only its owner may open. The kernel drops the lock
// with its holder, so a crashed copy never leaves a stale lock. The holder
// also listens on the socket file REVSTACK.ACT in the folder, on which a
// second copy knocks to have the first one show itself.
//
// Everything is relative to the current folder: call these once the program
// is in its working folder. Main thread only (start-up, the main loop, the end).
#pragma once

#include <cstdint>

inline constexpr const char* kLockFile = "REVSTACK.LCK";
inline constexpr const char* kKnockSocket = "REVSTACK.ACT";

enum { kLockAcquired = 0, kLockHeld = 1, kLockFailed = -1 };

// Takes the lock of the current folder and opens the knock socket. kLockHeld
// when another process holds the lock; kLockFailed when the lock file belongs
// to another user, is no plain file or fails otherwise (InstanceLockError says
// why). A folder that takes no new file has its existing lock file, or else
// REVSTACK.INI, locked in its place; one with neither (no file this copy
// could write either) is taken as locked, and start-up refuses it.
int CreateInstanceLock();

// The errno of the last kLockFailed (EPERM: the lock file is another user's).
int InstanceLockError();

// The listening knock socket (for poll), or -1.
int InstanceLockFd();

// Accepts every pending request of a second copy; returns how many came from
// this user. Never blocks.
int AcceptInstanceRequests();

// Removes the knock socket file and drops the lock (the lock file stays).
void CloseInstanceLock();

// The second copy's part: waits 750 ms, then asks the copy that holds the lock
// of the current folder to show itself. true when it was reached.
bool ActivateFirstCopy();

// Test seam: the wait before a second copy knocks (750 ms in the program).
void SetActivationDelay(uint32_t ms);
