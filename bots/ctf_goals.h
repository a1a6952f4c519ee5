// What a bot goes for in capture the flag, as plain functions of what it knows of the two
// flags: no world, no physics, so every rule can be checked from a table of situations.
//
// The bot driver (PlayerBot) fills a CtfSituation from the battlefield's zones and flags,
// asks ChooseCtfGoal where to go, and drives there; aiming and firing stay the driver's own
// and do not depend on the goal. In deathmatch there is no situation and the driver roams
// and chases as it always did.
//
// The rules, first that applies:
//   1. carrying the enemy flag: take it home; while the own flag is away the zone scores
//      nothing, so wait just outside the zone (entering it again scores once the flag is back);
//   2. own flag carried by an enemy: defenders, and attackers near the carrier, chase it
//      (killing the carrier drops the flag);
//   3. own flag lying on the field: defenders, and attackers near it, go and send it home;
//   4. a team mate carries the enemy flag: attackers escort the carrier;
//   5. defenders guard the own flag's home;
//   6. attackers go for the enemy flag, wherever it lies.
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/engine.h"

namespace tanks {

enum class CtfRole : int32_t { Attacker = 0, Defender = 1 };

// The bot's role from its place among its team's bots (0 for the first bot of the team): one
// in three defends, starting with the second, so a team of one or two bots still attacks.
CtfRole CtfRoleForSlot(int slot);

struct CtfFlagView {
  bool present = false;  // in play (a captured flag is off the field until it respawns)
  platform::Vec3 position{0.f};
  platform::Vec3 home{0.f};  // the flag's spawner, also its team's capture zone
  bool atHome = false;
  bool carried = false;
  platform::Vec3 carrierPosition{0.f};
  bool carriedBySelf = false;
  bool carriedByTeamMate = false;  // carried by another tank of the bot's team
};

struct CtfSituation {
  CtfRole role = CtfRole::Attacker;
  platform::Vec3 self{0.f};
  CtfFlagView ownFlag;    // the bot's team's flag
  CtfFlagView enemyFlag;  // the flag the bot's team can capture
};

enum class CtfGoal : int32_t {
  TakeEnemyFlag,  // to the enemy flag, at its home or where it lies
  CarryHome,      // with the enemy flag into the own zone
  WaitNearHome,   // with the enemy flag, just outside the own zone until the own flag is back
  ChaseCarrier,   // after the enemy that carries the own flag
  ReturnOwnFlag,  // to the own flag lying on the field, which sends it home
  Escort,         // beside the team mate carrying the enemy flag
  Defend,         // around the own flag's home
};

struct CtfGoalChoice {
  CtfGoal goal = CtfGoal::TakeEnemyFlag;
  platform::Vec3 destination{0.f};
  // The bot may wander this far around the destination (guarding), in world units; 0: go
  // to the destination itself.
  float spread = 0.f;
};

// World units: how near an attacker must be to leave its attack for the own flag.
inline constexpr float kCtfAssistRadius = 15.f;
// Where a carrier waits for its own flag: this far from the zone's centre towards the
// middle of the field (a zone is 8 units across, so 7 lies clear of it).
inline constexpr float kCtfWaitDistance = 7.f;
// How far defenders wander around their flag's home.
inline constexpr float kCtfGuardSpread = 5.f;
// How far an escort keeps from the carrier's path: it goes to the carrier's side.
inline constexpr float kCtfEscortSpread = 3.f;

CtfGoalChoice ChooseCtfGoal(const CtfSituation& s);

}  // namespace tanks
