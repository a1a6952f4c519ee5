// Random tokens and their hashes (OpenSSL), and a comparison that takes the same time
// whatever the texts hold, for secrets sent by clients.
#pragma once

#include <string>
#include <string_view>

namespace server {

// 32 random bytes as 64 hexadecimal digits.
std::string RandomToken();
// SHA-256 of the text as 64 hexadecimal digits.
std::string Sha256Hex(std::string_view text);
bool SecretEquals(std::string_view a, std::string_view b);

}  // namespace server
