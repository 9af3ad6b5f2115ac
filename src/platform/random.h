// Random numbers from the system's cryptographic source, for secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A number from 0 to bound - 1, every value equally likely (no modulo bias);
// false when the system's source failed. bound must be at least 1.
bool SecureRandomBelow(uint32_t bound, uint32_t* out);

// The characters a random password is drawn from: digits, capital letters,
// small letters.
inline constexpr char kPasswordAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// length characters of alphabet, each drawn from the system's cryptographic
// source; empty when that source failed.
std::string RandomText(const char* alphabet, size_t length);
