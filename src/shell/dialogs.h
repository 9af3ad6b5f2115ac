// What the dialogs of every front end share: the record of the fields each
// shows and takes back, how a number field reads, and the Random Password
// button. A front end reads and writes the program's state only through
// these. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// User Information: the texts in memory, the processor in use and the count
// of processors, the Ranges. Its OK is UserInformationOk (shell/commands.h).
struct UserInformationFields {
  std::string name, mail, team, password;
  int32_t cpu_number = 0;
  int32_t processor_count = 0;
  int32_t ranges = 0;
};
UserInformationFields UserInformationNow();

// Preferences: how often a progress line is shown, and how deep.
struct PreferencesFields {
  int32_t display_frequency = 0;
  int32_t display_depth = 0;
};
PreferencesFields PreferencesNow();
// Its OK: taken as given; the Preferences command then stores them within
// their keys' bounds.
void PreferencesOk(const PreferencesFields& fields);

// Set Priority: the level, and its OK (the command stores it within 1 to 10
// and places the computing threads).
int32_t PriorityNow();
void SetPriorityOk(int32_t priority);

#include "platform/random.h"

// A number field's text as the dialogs read it: an unsigned decimal number
// between optional blanks. A field that holds no number (empty, letters, a
// sign, digits followed by other text, or more than fits 32 bits) reads as 0.
int64_t ReadDialogNumber(const char* text);

// A number field as a dialog's OK takes it, and what the dialog tells about
// it. The value is ReadDialogNumber's, a number above 2147483647 taken as
// 2147483647, so every field reads a large number alike. The note is empty
// when the command stores under the key the number typed; else it names the
// field (its label), what was typed, why it changes and the value stored:
// "Priority: 15 is above 10; 10 is stored." or "Number of ranges: "abc" is
// not a number; 0 is stored."
struct TypedNumber {
  int32_t value = 0;
  std::string note;
};
TypedNumber ReadTypedNumber(const char* label, const char* key, const char* text);

// The Random Password button's length.
inline constexpr size_t kRandomPasswordLength = 10;

// A password of `length` characters of kPasswordAlphabet, each drawn from the
// system's cryptographic source; empty when that source failed.
inline std::string RandomPassword(size_t length = kRandomPasswordLength) {
  return RandomText(kPasswordAlphabet, length);
}
