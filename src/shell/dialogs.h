// What the dialogs of every front end share: how a number field reads, and
// the Random Password button.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/random.h"

// A number field's text as the dialogs read it: an unsigned decimal number
// between optional blanks. A field that holds no number (empty, letters, a
// sign, digits followed by other text, or more than fits 32 bits) reads as 0.
int64_t ReadDialogNumber(const char* text);

// The Random Password button's length.
inline constexpr size_t kRandomPasswordLength = 10;

// A password of `length` characters of kPasswordAlphabet, each drawn from the
// system's cryptographic source; empty when that source failed.
inline std::string RandomPassword(size_t length = kRandomPasswordLength) {
  return RandomText(kPasswordAlphabet, length);
}
