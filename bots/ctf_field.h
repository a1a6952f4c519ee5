// CtfField: the capture-the-flag layout one bot reads its situation from (ctf_goals.h): the
// spawner of its own team's flag and of the flag it can capture, found once from the
// battlefield's capture zones (each names its team and the spawner of that team's flag).
// A battlefield without zones (deathmatch) gives no field, and the bot plays as it always did.
// Spawners are held by object id, flags are looked up afresh on every read: a flag comes and
// goes (captured, respawned) during a match. Reading allocates nothing. Main thread only.
#pragma once

#include "bots/ctf_goals.h"
#include "platform/engine.h"

namespace tanks {

class Player;

class CtfField {
 public:
  // Finds the zones of the battlefield for a bot of `team`; false (and inactive) when the
  // match is no capture the flag or lacks the zone of the bot's team or of an enemy team.
  bool Find(platform::World& world, int team);
  bool active() const { return active_; }
  // What `self` sees of the flags now.
  void Read(platform::World& world, const Player& self, CtfSituation& out) const;

 private:
  void ReadFlag(platform::World& world, platform::ObjectId spawner, const Player& self, CtfFlagView& out) const;
  bool active_ = false;
  platform::ObjectId ownSpawner_;
  platform::ObjectId enemySpawner_;
};

}  // namespace tanks
