// The file faults the tests try: a write that meets a full disk or an I/O
// error, and for a file replaced through a temporary one also its sync and
// its rename.
#pragma once

#include <cerrno>

#include "platform/fileio.h"

struct FileFaultCase {
  FileStep step;
  int error;
};

inline constexpr FileFaultCase kWriteFaults[] = {{FileStep::kWrite, ENOSPC}, {FileStep::kWrite, EIO}};
inline constexpr FileFaultCase kReplaceFaults[] = {
    {FileStep::kWrite, ENOSPC}, {FileStep::kWrite, EIO}, {FileStep::kSync, EIO}, {FileStep::kRename, EIO}};
