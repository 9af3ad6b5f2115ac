#include "protocol/signature.h"

#include <cstdio>
#include <cstring>

#include "protocol/errors.h"

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

constinit const std::array<uint32_t, 256> SignatureTable = MakeTable();

void BuildSignatureTable() {}

uint32_t LineChecksum(const char* data, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = (crc >> 8) ^ SignatureTable[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF];
  }
  return crc;
}

bool SignLine(char* text, size_t size) {
  size_t length = strlen(text);
  if (size < length + kSignatureLength + 1) return false;
  snprintf(text + length, size - length, " S%d:%08X\n", 0, LineChecksum(text, length));
  return true;
}

int CheckLineSignature(const char* line) {
  size_t length = strlen(line);
  if (length == 0) return kNoChecksum;
  size_t p = 0;
  for (;; ++p) {
    if (length - p < 11) return kNoChecksum;
    if (line[p] == ' ' && line[p + 1] == 'S' && line[p + 3] == ':') break;
  }
  // At least 11 characters remain, so p + 11 is at most the terminator.
  uint32_t value = 0;
  for (size_t i = p + 4; i < p + 12; ++i) {
    int digit = HexValue(line[i]);
    if (digit < 0) return kBadChecksum;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  if (line[p + 2] != '0') return kBadVersion;
  return LineChecksum(line, p) == value ? 0 : kBadChecksum;
}

void CutAtSpace(char* text) {
  char* space = strchr(text, ' ');
  if (space != nullptr) *space = '\0';
}
