// What every device shows where a tank dies, a player's or a bot's alike: the explosion in
// the tank's team colour, its sound, its smoking wreck until it respawns, the kill feed, and
// the local player's kill counter when it was the killer. Presentation only: no game rule changes here. Main thread only.
#pragma once

#include "platform/audio.h"
#include "platform/engine.h"

namespace tanks {

struct DeathEffects {
  const platform::Template* explosionFX = nullptr;  // pooled; none: no explosion
  const platform::AudioClip* explosionClip = nullptr;
  // Pooled; stands darkened and smoking where the tank died until it comes back (the match's
  // respawn time), scaled to the tank's box. None: the tank just vanishes.
  const platform::Template* wreck = nullptr;
};

// `tank` died at its current pose, killed by the object `killedBy` (none: no known killer),
// as a member of team `teamIndex` (its colour; any index the match lacks keeps the effect's own).
void ShowDeath(platform::Object& tank, platform::ObjectId killedBy, int teamIndex, const DeathEffects& effects);

}  // namespace tanks
