/*
 * Turns a search point into seven signed text lines and back, keeping them in a slot of the
 * line-file store. Saving formats the lines, computes the checksum over the first six and hands
 * heap copies to the store. Loading takes the slot's lines and accepts them only if the count,
 * signature and each field's form and range hold. The store reads the disk once, so removal must
 * empty the slot as well as delete the file.
 */
#include "files/checkpoint.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "files/linefile.h"
#include "protocol/signature.h"
#include "util/digits.h"

namespace {

constexpr int kLines = 7;
// Both the index of the last line and the number of lines the checksum covers.
constexpr int kSignatureLine = 6;

// Guards the slot's lines too, since the store's own lock covers only finding and loading a slot.
std::mutex g_lock;

// CRC-32 of the lines before the signature, as they stand on disk.
uint32_t ContentChecksum(char* const* lines) {
  std::string text;
  for (int i = 0; i < kSignatureLine; ++i) {
    text += lines[i];
    text += "\r\n";
  }
  return LineChecksum(text.data(), text.size());
}

// The caller holds g_lock. Without freeing the lines, a later load would still find the removed
// checkpoint in memory.
void RemoveLocked(LineFile* file) {
  if (file != nullptr) FreeLines(file);
  unlink(kCheckpointFile);
}

// The digits after the prefix, the whole rest of the line, at most max.
bool ReadValue(const char* line, const char* prefix, uint64_t max, uint64_t* value) {
  size_t n = strlen(prefix);
  if (strncmp(line, prefix, n) != 0) return false;
  const DigitRun run = ReadDigitRun(line + n);
  if (run.digits == 0 || *run.end != '\0' || run.beyond64 || run.exact > max) return false;
  *value = run.exact;
  return true;
}

// "Path=3 12" gives flips 3 and 12 with depth 2. A blank is consumed only between values, so a
// trailing one fails: the NUL after it is no digit from 1 to 9. That test also refuses leading
// zeros, and an empty path is refused at the end.
bool ReadPath(const char* line, SearchPoint* point) {
  if (strncmp(line, "Path=", 5) != 0) return false;
  const char* p = line + 5;
  int depth = 0;
  while (*p != '\0') {
    if (depth > 0 && *p++ != ' ') return false;
    if (depth == kMaxPath || *p < '1' || *p > '9') return false;
    const DigitRun run = ReadDigitRun(p);
    if (run.digits > 3 || run.value > static_cast<uint32_t>(kMaxValues)) return false;
    p = run.end;
    point->flips[depth++] = static_cast<int32_t>(run.value);
  }
  point->depth = depth;
  return depth > 0;
}

// On false *line is unchanged, but the point's flips may already be overwritten.
bool Parse(char* const* lines, std::string* line, SearchPoint* point) {
  uint64_t signature = 0;
  if (strncmp(lines[kSignatureLine], "Signature=", 10) != 0 || strlen(lines[kSignatureLine]) != 18)
    return false;
  for (const char* p = lines[kSignatureLine] + 10; *p != '\0'; ++p) {
    int digit = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1;
    if (digit < 0) return false;
    // Each digit shifts the earlier ones up four bits: "0000001F" ends as 1 * 16 + 15 = 31.
    signature = signature << 4 | static_cast<uint64_t>(digit);
  }
  if (signature != ContentChecksum(lines)) return false;
  uint64_t nodes, limit, solutions, ms;
  if (!ReadValue(lines[1], "Nodes=", UINT64_MAX, &nodes) ||
      !ReadValue(lines[2], "FlipLimit=", kMaxFlipCount, &limit) ||
      !ReadValue(lines[3], "Solutions=", kMaxFlipCount + 1, &solutions) ||
      !ReadValue(lines[4], "Milliseconds=", UINT32_MAX, &ms) || !ReadPath(lines[5], point))
    return false;
  point->NodeCount = nodes;
  point->FlipLimit = static_cast<int32_t>(limit);
  point->SolutionCount = static_cast<int32_t>(solutions);
  point->milliseconds = static_cast<uint32_t>(ms);
  *line = lines[0];
  return true;
}

}  // namespace

void SaveCheckpoint(const char* line, const SearchPoint& point) {
  if (line == nullptr || point.depth < 1 || point.depth > kMaxPath) return;
  char text[kLines][1200];
  snprintf(text[0], sizeof text[0], "%s", line);
  snprintf(text[1], sizeof text[1], "Nodes=%" PRIu64, point.NodeCount);
  snprintf(text[2], sizeof text[2], "FlipLimit=%d", point.FlipLimit);
  snprintf(text[3], sizeof text[3], "Solutions=%d", point.SolutionCount);
  snprintf(text[4], sizeof text[4], "Milliseconds=%u", point.milliseconds);
  // Tracks where the next value goes: for flips 3 and 12 it runs 5, 6, 9.
  int used = snprintf(text[5], sizeof text[5], "Path=");
  for (int i = 0; i < point.depth; ++i)
    used += snprintf(text[5] + used, sizeof text[5] - static_cast<size_t>(used), i ? " %d" : "%d",
                     point.flips[i]);
  // A work line is far shorter than a line of the store; a longer one (never
  // queued) would be read back as several lines.
  if (strlen(line) >= sizeof text[0] || strlen(line) >= static_cast<size_t>(kLinePieceSize)) return;
  char* lines[kLines];
  for (int i = 0; i < kSignatureLine; ++i) lines[i] = text[i];
  snprintf(text[kSignatureLine], sizeof text[kSignatureLine], "Signature=%08X", ContentChecksum(lines));

  {
    std::lock_guard<std::mutex> hold(g_lock);
    LineFile* file = GetLineFile(kCheckpointFile);
    if (file == nullptr) return;
    FreeLines(file);
    for (int i = 0; i < kLines; ++i) {
      size_t len = strlen(text[i]);
      char* copy = static_cast<char*>(malloc(len + 1));
      if (copy == nullptr) {
        // Drops the lines copied so far, so the slot never holds part of a checkpoint; the disk is
        // not touched.
        FreeLines(file);
        return;
      }
      memcpy(copy, text[i], len + 1);
      file->lines[file->count++] = copy;
    }
    SaveLineFile(file);
  }
  // Shown outside the lock: the log view may wait for the user interface.
  ReportLineFileFailures();
}

CheckpointState LoadCheckpoint(std::string* line, SearchPoint* point) {
  std::lock_guard<std::mutex> hold(g_lock);
  LineFile* file = GetLineFile(kCheckpointFile);
  if (file == nullptr) return CheckpointState::kNone;
  if (file->count == 0) {
    // An empty file is one cut before its first line end.
    return access(kCheckpointFile, F_OK) == 0 ? CheckpointState::kDamaged : CheckpointState::kNone;
  }
  if (file->count != kLines || !Parse(file->lines, line, point)) return CheckpointState::kDamaged;
  return CheckpointState::kFound;
}

void RemoveCheckpoint() {
  std::lock_guard<std::mutex> hold(g_lock);
  RemoveLocked(GetLineFile(kCheckpointFile));
}

void ForgetCheckpointOf(const char* line) {
  if (line == nullptr) return;
  std::lock_guard<std::mutex> hold(g_lock);
  LineFile* file = GetLineFile(kCheckpointFile);
  // Only the first line is compared, so a damaged checkpoint of this unit goes too.
  if (file != nullptr && file->count > 0 && EqualIgnoringCase(file->lines[0], line)) RemoveLocked(file);
}
