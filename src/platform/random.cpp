#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace {

bool SecureWord(uint32_t* word) {
  for (;;) {
    ssize_t got = getrandom(word, sizeof *word, 0);
    if (got == static_cast<ssize_t>(sizeof *word)) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool SecureRandomBelow(uint32_t bound, uint32_t* out) {
  if (bound == 0) return false;
  // Words at or above the largest multiple of bound would favour the low
  // values: draw again.
  uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  uint32_t word;
  do {
    if (!SecureWord(&word)) return false;
  } while (word >= limit);
  *out = word % bound;
  return true;
}

std::string RandomText(const char* alphabet, size_t length) {
  const uint32_t size = static_cast<uint32_t>(strlen(alphabet));
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    uint32_t r;
    if (size == 0 || !SecureRandomBelow(size, &r)) return std::string();
    text += alphabet[r];
  }
  return text;
}
