// The one-copy lock as another process would hold it.
#pragma once

// Holds the lock file of the current folder as a copy in another process
// would (an open file of its own, locked): the descriptor, or -1 when the
// lock is taken.
int HoldFolderLock();
