// Helpers of the operator's tools: texts of record files printed safely, and
// packed times in readable form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"

// The field's text up to its NUL or its size, with bytes outside printable
// ASCII shown as '?'; out holds size + 1 bytes.
inline void PrintableField(const char* field, size_t size, char* out) {
  size_t i = 0;
  for (; i < size && field[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    out[i] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  out[i] = '\0';
}

// Whether a stored time can be one the program wrote: 0 (never), or a packed
// time with a real day, month, hour, minute and second.
inline bool PlausiblePackedTime(uint32_t t) {
  return t == 0 || (PackedDay(t) >= 1 && PackedMonth(t) >= 1 && PackedMonth(t) <= 12 && PackedHour(t) <= 23 &&
                    PackedMinute(t) <= 59 && PackedSecond(t) <= 59);
}

// Whether a text field ends within its size, with nothing but zeros after its
// end when zero_padded.
inline bool FieldEnds(const char* field, size_t size, bool zero_padded) {
  size_t i = 0;
  while (i < size && field[i] != '\0') ++i;
  if (i == size) return false;
  while (zero_padded && i < size && field[i] == '\0') ++i;
  return !zero_padded || i == size;
}

// "yyyy-mm-dd hh:mm:ss UTC" of a packed time, or "-" for 0.
inline void FormatPackedTime(uint32_t t, char* out, size_t size) {
  if (t == 0) {
    snprintf(out, size, "-");
    return;
  }
  snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u", PackedYear(t), PackedMonth(t), PackedDay(t),
           PackedHour(t), PackedMinute(t), PackedSecond(t));
}
