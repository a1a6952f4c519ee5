// The texts of a sign-in address, shared by every back-end.
#include <cctype>

#include "platform/crypto.h"
#include "platform/oauth.h"

namespace platform {

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, since a UTF-8 byte as a negative char would be undefined in isalnum and index kHex
  // out of bounds.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: '/' is 0x2F, so 2 and 15 give "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string PkceChallenge(std::string_view verifier) {
  // Hashes the verifier's characters as the exchange sends them, not the random bytes they encode.
  return crypto::Base64UrlEncode(crypto::Sha256(crypto::BytesOf(verifier)));
}

}  // namespace platform
