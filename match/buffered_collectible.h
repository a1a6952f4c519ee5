// BufferedCollectible: what the match object needs of a collectible whose state it buffers
// (a team flag): where its spawner is, and the spawner's pickup, drop and return. The
// collectible component implements it; applying the same state twice must leave the same
// result, since a host that also plays applies each change twice.
#pragma once

#include <cstdint>

#include "platform/engine.h"

namespace tanks {

class BufferedCollectible {
 public:
  virtual ~BufferedCollectible() = default;
  virtual platform::Vec3 SpawnerPosition() const = 0;
  virtual void Pickup(uint32_t carrierId) = 0;
  virtual void Drop(const platform::Vec3& position) = 0;
  virtual void Return() = 0;
  // The team whose flag this is, for the HUD's flag messages; -1 for a collectible that is
  // no team's flag.
  virtual int32_t FlagTeam() const { return -1; }
};

}  // namespace tanks
