// Reconnect keys: how a player proves, to whichever device hosts the match next, which
// connection of the previous host it was, so that it gets its own objects back and no one
// else's.
//
// The host gives each connection a random key, sent to that client alone. Every spawn of an
// object that a connection owns carries the owner's connection id and a proof: a one-way
// hash of the key, which every client keeps. A device that takes over as host checks a
// reconnecting player's key against the proof it kept. Knowing a proof does not give the
// key, so a client cannot claim another player's tank.
// Plain functions; any thread.
#pragma once

#include <cstdint>

namespace platform {

// A fresh random key (never 0).
uint64_t NewReconnectKey();
// The proof of a key: the first 8 bytes of its SHA-256, little-endian.
uint64_t ReconnectProof(uint64_t key);

}  // namespace platform
