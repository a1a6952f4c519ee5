// LinkDictionary: what both ends of one link remember so that a message can name things
// briefly: the assets and remote calls it named before (RefTable), the height of its last
// quantised spawn, and the objects of its last spawn and unspawn (WriteObjectStep).
//
// The host keeps one per connection and the client one for its host. Both reset it at the
// scene message (the host when it writes one, the client when it reads one) and fill it in
// the same order over the reliable channel, so the two always agree. Main thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/networking/ref_table.h"

namespace platform {

struct LinkDictionary {
  AssetRefTable assets;               // asset ids named in spawns since the last scene
  CallRefTable calls;                 // remote call ids named since the last scene
  std::optional<uint16_t> spawnHeight;  // of the last quantised spawn since the last scene
  uint32_t lastSpawned = 0;           // object ids, since the last scene (WriteObjectStep)
  uint32_t lastUnspawned = 0;

  // The scene message starts every link afresh.
  void Reset() {
    assets.Clear();
    calls.Clear();
    spawnHeight.reset();
    lastSpawned = lastUnspawned = 0;
  }
};

}  // namespace platform
