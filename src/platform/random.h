// Random numbers from the system's cryptographic source, for secrets.
#pragma once

#include <cstdint>

// A number from 0 to bound - 1, every value equally likely (no modulo bias);
// false when the system's source failed. bound must be at least 1.
bool SecureRandomBelow(uint32_t bound, uint32_t* out);
