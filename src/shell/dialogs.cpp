#include "shell/dialogs.h"

#include <cstdint>

int64_t ReadDialogNumber(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return 0;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) return 0;
  }
  while (*p == ' ') ++p;
  return *p == '\0' ? static_cast<int64_t>(value) : 0;
}
