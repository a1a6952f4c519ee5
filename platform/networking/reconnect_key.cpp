/*
 * Makes the random number a reconnect claim answers, and the exact bytes its signature covers,
 * which signer and checker must build alike.
 */
#include "platform/networking/reconnect_key.h"

#include <random>
#include <string_view>

#include "platform/crypto.h"

namespace platform {

uint64_t NewChallenge() {
  uint64_t challenge = 0;
  while (challenge == 0) {
    auto bytes = crypto::RandomBytes(8);
    if (!bytes) {
      std::random_device fallback;  // the OS source, should OpenSSL's fail
      bytes = crypto::Bytes(8);
      for (uint8_t& b : *bytes) b = static_cast<uint8_t>(fallback());
    }
    // OR is enough: the loop only comes round again while `challenge` is still 0.
    for (int i = 0; i < 8; ++i) challenge |= uint64_t{(*bytes)[static_cast<size_t>(i)]} << (8 * i);
  }
  return challenge;
}

std::vector<uint8_t> ClaimSigningBytes(uint64_t challenge, uint32_t previousConnection) {
  constexpr std::string_view kTag = "tanks reconnect claim 1";
  std::vector<uint8_t> out(kTag.begin(), kTag.end());
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(challenge >> (8 * i)));
  // Shifts put the low byte first on any machine: connection 258 gives 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(previousConnection >> (8 * i)));
  return out;
}

}  // namespace platform
