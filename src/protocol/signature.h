// The line signature: a blank, "S", the version digit 0, a colon, eight
// upper-case hexadecimal digits of a CRC-32 of the text before it, and a line
// feed. Work lines, confirmations and range requests carry it.
//
// Owned by the protocol unit. Every function here is pure (no state beyond the
// constant table) and safe to call from any thread at any time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Reflected CRC-32 table (polynomial 0xEDB88320), built at compile time.
extern const std::array<uint32_t, 256> SignatureTable;

// Kept for the start-up sequence; the table is already complete before main.
void BuildSignatureTable();

// CRC-32 of the bytes with the register started at 0 and no final inversion.
uint32_t LineChecksum(const char* data, size_t length);

// Length of the suffix " S0:XXXXXXXX\n".
constexpr size_t kSignatureLength = 13;

// Appends the signature to the NUL-terminated text in a buffer of size bytes.
// Returns false, leaving the text unchanged, when the suffix and terminator do
// not fit.
bool SignLine(char* text, size_t size);

// 0 for a valid signature, -991 none found, -990 bad version digit, -989
// malformed digits or checksum mismatch. The line (without its line end) is
// not changed.
int CheckLineSignature(const char* line);

// Ends the text at its first blank; a text without a blank stays as it is.
void CutAtSpace(char* text);
