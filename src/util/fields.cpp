#include "util/fields.h"

#include <cstring>

void CopyField(char* field, size_t size, const char* text) {
  if (size == 0) return;
  const size_t length = text == nullptr ? 0 : strnlen(text, size - 1);
  if (length > 0) memcpy(field, text, length);
  memset(field + length, 0, size - length);
}
