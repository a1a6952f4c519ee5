// Reconnect claims: how a player proves, to whichever device hosts the match next, that the
// objects it asks back are its own, without showing anything another device could replay.
//
// Every device has a signing key pair (an Ed25519 key that never leaves it: device.h). It
// tells its host the public half (its owner key); every spawn of an object that a
// connection owns carries the owner's connection id and owner key, which every client
// keeps. Each host gives each connection a fresh random challenge with its scene. To claim
// its objects back, a device signs that host's challenge for it together with the
// connection it had; the host checks the signature against the owner key it kept. A
// signature is good for that one challenge of that one connection only: a device that
// collected claims while it hosted (an elected host, or a fake one) cannot use them anywhere.
// Plain functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace platform {

// A device's public signing key (Ed25519, 32 bytes); all zero: none known.
using OwnerKey = std::array<uint8_t, 32>;
inline bool IsSet(const OwnerKey& key) {
  for (uint8_t b : key) {
    if (b != 0) return true;
  }
  return false;
}

// A fresh random challenge (never 0).
uint64_t NewChallenge();
// What a claim signs: a fixed tag, the host's challenge for the claiming connection and the
// connection whose objects are claimed.
std::vector<uint8_t> ClaimSigningBytes(uint64_t challenge, uint32_t previousConnection);

}  // namespace platform
