// Fixed-size text fields, as the records, the settings and the dialogs keep
// their texts.
#pragma once

#include <cstddef>

// Copies text into a field of size bytes: at most size - 1 bytes of it, then
// zeros to the end of the field, so the field is always terminated and holds
// nothing of an earlier, longer text (the user records are written whole).
// A nullptr text copies as empty; a size of 0 writes nothing.
void CopyField(char* field, size_t size, const char* text);
