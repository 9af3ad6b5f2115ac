/*
 * Signs a copy of the text in a buffer sized for the signature and a terminator.
 */
#include "support/signedline.h"

#include <cstring>
#include <vector>

#include "protocol/signature.h"

std::string Signed(const std::string& text) {
  std::vector<char> buf(text.size() + kSignatureLength + 1);
  memcpy(buf.data(), text.c_str(), text.size() + 1);
  SignLine(buf.data(), buf.size());
  return std::string(buf.data());
}
