/*
 * Draws 64-bit keys from the system's randomness and hashes them one way with SHA-256, fixing
 * little-endian byte order by shifts so that devices of either endianness derive the same proof
 * from a key.
 */
#include "platform/networking/reconnect_key.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <random>

namespace platform {

uint64_t NewReconnectKey() {
  uint64_t key = 0;
  while (key == 0) {
    uint8_t bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      std::random_device fallback;  // the OS source, should OpenSSL's fail
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(fallback());
    }
    for (int i = 0; i < 8; ++i) key |= uint64_t{bytes[i]} << (8 * i);
  }
  return key;
}

uint64_t ReconnectProof(uint64_t key) {
  uint8_t in[8];
  for (int i = 0; i < 8; ++i) in[i] = static_cast<uint8_t>(key >> (8 * i));
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed hash gives 0 instead of a proof built from digest bytes that were never written.
  if (EVP_Digest(in, sizeof in, digest, &length, EVP_sha256(), nullptr) != 1 || length < 8) return 0;
  uint64_t proof = 0;
  for (int i = 0; i < 8; ++i) proof |= uint64_t{digest[i]} << (8 * i);
  return proof;
}

}  // namespace platform
