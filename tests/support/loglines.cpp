/*
 * Reads the slots from the highest number down to 1, so the newest line comes last.
 */
#include "support/loglines.h"

#include "view/logview.h"

std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  for (int slot = kLogSlots - 1; slot >= 1; --slot) {
    char line[kLogSlotSize];
    LogCopyLine(slot, line, sizeof(line));
    if (line[0] != '\0') lines.emplace_back(line);
  }
  return lines;
}
