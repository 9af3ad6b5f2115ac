// The one-copy lock as another process would hold it.
#pragma once

#include <cstdint>

// A listening socket bound to the lock name of the key, standing for a copy
// in another process; -1 when the name is taken.
int HoldLockName(int32_t key);
