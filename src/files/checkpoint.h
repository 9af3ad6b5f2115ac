// The checkpoint file CHECKPOINT.TXT: the one unit being computed, the line
// it has in the work queue and the search's point (search/checkpoint.h), so
// that a unit stopped, closed or killed goes on from there at its next start.
//
// Seven lines with CR LF ends: the work line, "Nodes=", "FlipLimit=",
// "Solutions=", "Milliseconds=", "Path=" (the flips' values, blank between),
// and "Signature=" with eight upper-case hexadecimal digits of the CRC-32
// (LineChecksum) of the six lines before it, each with its CR LF. The file
// lives in the line-file store: written whole through a temporary file and a
// rename, read from disk once.
//
// Threads: the worker saves, loads and removes; the connection thread removes
// the checkpoint of a unit it takes out of the queue. One lock serialises them
// and is held across the save; no user-interface call is made under it.
#pragma once

#include <string>

#include "search/checkpoint.h"

inline constexpr char kCheckpointFile[] = "CHECKPOINT.TXT";

// Replaces the checkpoint with the point of the unit that has this line.
// A failed write (a full disk, an I/O error) leaves the file on disk as it
// was, an older point of the unit or none, and is shown as for every line
// file ("Cannot write the CHECKPOINT.TXT file: %s\n", once per run of
// failures); the unit goes on, and the next checkpoint that is written
// repairs the file.
void SaveCheckpoint(const char* line, const SearchPoint& point);

enum class CheckpointState {
  kNone,     // no checkpoint
  kFound,    // *line and *point hold it
  kDamaged,  // a file whose lines are torn, edited or not in the form above
};
CheckpointState LoadCheckpoint(std::string* line, SearchPoint* point);

// Removes the checkpoint, whatever it holds.
void RemoveCheckpoint();
// Removes the checkpoint when it is the unit of this line (ASCII case
// ignored, as the queue compares lines): the unit left the queue.
void ForgetCheckpointOf(const char* line);
