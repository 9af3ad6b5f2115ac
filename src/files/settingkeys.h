// Every key of REVSTACK.INI with its default and the bounds that the start-up
// reading applies, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Text values are read into fields of this size: at most 255 characters count.
inline constexpr size_t kSettingTextSize = 256;

struct SettingKey {
  const char* name;  // as written to the file
  bool text;         // a text value (else an integer)
  const char* text_default;
  int32_t int_default;
  bool has_min;
  int32_t min;  // values below become min
  bool has_max;
  int32_t max;  // values above become max
  // Values outside the bounds take the default instead (the coordinator's
  // port: the nearest bound would be some other service's).
  bool outside_is_default = false;
  const char* meaning = nullptr;  // one line for the manual and --help

  constexpr SettingKey Means(const char* text) const {
    SettingKey key = *this;
    key.meaning = text;
    return key;
  }
};

// The table, ended by an entry whose name is nullptr.
const SettingKey* SettingKeys();
// The entry of a key (case-blind), or nullptr.
const SettingKey* FindSettingKey(const char* name);

// An integer key read with its default and clamped to its bounds.
int32_t ReadSettingInt(const char* name);
// The Verbose setting is on: the log shows every line of a conversation.
bool Verbose();
// A text key read with its default into dest (at most size - 1 characters).
void ReadSettingText(const char* name, char* dest, size_t size);
// Applies a key's bounds to a value: the value the program uses.
int32_t ClampSetting(const SettingKey& key, int32_t value);
// Stores an integer key brought within the bounds of its entry (a value
// beyond 32 bits first becomes the nearest 32-bit one) and returns the value
// stored. The dialogs' commands store their numbers through it, so the same
// bounds apply as at start-up and live in the table alone; a value that had
// to change is told in the log ("Settings: Ranges 500 is above 100; 100 is
// stored"). A key without an entry is stored unbounded.
int32_t StoreSettingInt(const char* name, int64_t value);
// The value StoreSettingInt stores for a value given, without storing it, so
// that a dialog can tell what its OK will store.
int32_t StoredSettingValue(const char* name, int64_t value);

// Every key of the table for a manual: its name, default, bounds and meaning,
// two lines each ("  Ranges" and "      default 10, 0 to 100; ..."), for --help.
std::string SettingKeysHelp();

// What the start-up tells once about REVSTACK.INI, one line (with its line
// end) per finding, in the order of the key table: an integer value that is
// not a whole number or that the bounds change, with the value used; a text
// longer than its field; a key with more than one line, and which is used.
// A password's value is never part of a line.
std::vector<std::string> SettingNotes();

// Why a value given for a key cannot be stored as it is, or empty when it
// can: an integer key takes an optional minus and decimal digits that fit 32
// bits and the key's bounds; a text key takes any text.
std::string SettingValueProblem(const SettingKey& key, const char* value);
