// The capture-the-flag goals of a bot, as a table of situations: what it goes for with each
// state of the two flags and each role, and where it goes.
#include <gtest/gtest.h>

#include "bots/ctf_goals.h"

namespace tanks::testing {
namespace {

using namespace platform;

// RED's flag and zone at (-25, 0, 0), BLUE's at (25, 0, 0); the bot plays RED.
const Vec3 kOwnHome(-25, 0, 0), kEnemyHome(25, 0, 0);

// The flag's position and its home are the same point here, so a row built with this can't tell
// which of the two a goal was steered by; the rows with Lying can.
CtfFlagView AtHome(const Vec3& home) { return {true, home, home, true, false, {}, false, false}; }
CtfFlagView Lying(const Vec3& home, const Vec3& at) { return {true, at, home, false, false, {}, false, false}; }
// With `self` and `mate` both false the carrier is an enemy, as in the rows where RED's own flag
// is taken.
CtfFlagView CarriedBy(const Vec3& home, const Vec3& carrier, bool self, bool mate) {
  // The flag rides 2 units above its carrier, while the rows expect the carrier's own ground
  // position: a goal that returned the flag's position would miss by 2 and fail the distance
  // check.
  return {true, carrier + Vec3(0, 2, 0), home, false, true, carrier, self, mate};
}
// The position stays at the origin, 25 units from either home, so a goal that used it instead of
// the home would be caught.
CtfFlagView Gone(const Vec3& home) { return {false, {}, home, false, false, {}, false, false}; }

TEST(CtfGoals, WhatABotGoesFor) {
  // `nearOwn` is about 8 units from RED's home. `farAway` is about 14 from the carrier and 20 from
  // the lying flag in its rows, so defenders must react at a distance.
  const Vec3 field(0, 0, 0), nearOwn(-18, 0, 4), farAway(20, 0, 10);
  struct Case {
    const char* what;
    CtfRole role;
    Vec3 self;
    // Both flags have the same type, so swapping them in a row still compiles: RED's flag comes
    // first, BLUE's second.
    CtfFlagView own, enemy;
    CtfGoal goal;
    Vec3 destination;
  };
  // The attackers' rows bracket their reach without fixing it: a carrier 5 units away is chased,
  // one about 36 away is not. The waiting carrier's -18 is 7 units from home at -25, on the side
  // it comes from.
  const Case cases[] = {
      {"attackers go for the enemy flag at its home", CtfRole::Attacker, field, AtHome(kOwnHome), AtHome(kEnemyHome),
       CtfGoal::TakeEnemyFlag, kEnemyHome},
      {"or where it lies", CtfRole::Attacker, field, AtHome(kOwnHome), Lying(kEnemyHome, Vec3(10, 0, 5)),
       CtfGoal::TakeEnemyFlag, Vec3(10, 0, 5)},
      {"a captured flag comes back at its home", CtfRole::Attacker, field, AtHome(kOwnHome), Gone(kEnemyHome),
       CtfGoal::TakeEnemyFlag, kEnemyHome},
      {"the carrier takes it home", CtfRole::Attacker, field, AtHome(kOwnHome),
       CarriedBy(kEnemyHome, field, true, false), CtfGoal::CarryHome, kOwnHome},
      {"a defender that took it too", CtfRole::Defender, field, AtHome(kOwnHome),
       CarriedBy(kEnemyHome, field, true, false), CtfGoal::CarryHome, kOwnHome},
      {"with the own flag away the carrier waits outside the zone", CtfRole::Attacker, field,
       Lying(kOwnHome, Vec3(-5, 0, 0)), CarriedBy(kEnemyHome, field, true, false), CtfGoal::WaitNearHome,
       Vec3(-18, 0, 0)},
      {"defenders chase the enemy carrying their flag", CtfRole::Defender, farAway,
       CarriedBy(kOwnHome, Vec3(10, 0, 0), false, false), AtHome(kEnemyHome), CtfGoal::ChaseCarrier, Vec3(10, 0, 0)},
      {"attackers nearby chase it too", CtfRole::Attacker, Vec3(5, 0, 0),
       CarriedBy(kOwnHome, Vec3(10, 0, 0), false, false), AtHome(kEnemyHome), CtfGoal::ChaseCarrier, Vec3(10, 0, 0)},
      {"attackers far away keep attacking", CtfRole::Attacker, Vec3(20, 0, 20),
       CarriedBy(kOwnHome, Vec3(-10, 0, 0), false, false), AtHome(kEnemyHome), CtfGoal::TakeEnemyFlag, kEnemyHome},
      {"defenders send their lying flag home", CtfRole::Defender, farAway, Lying(kOwnHome, Vec3(0, 0, 8)),
       AtHome(kEnemyHome), CtfGoal::ReturnOwnFlag, Vec3(0, 0, 8)},
      {"attackers near it do too", CtfRole::Attacker, Vec3(2, 0, 8), Lying(kOwnHome, Vec3(0, 0, 8)),
       AtHome(kEnemyHome), CtfGoal::ReturnOwnFlag, Vec3(0, 0, 8)},
      {"attackers escort a team mate carrying the enemy flag", CtfRole::Attacker, field, AtHome(kOwnHome),
       CarriedBy(kEnemyHome, Vec3(3, 0, 3), false, true), CtfGoal::Escort, Vec3(3, 0, 3)},
      {"defenders guard their home", CtfRole::Defender, nearOwn, AtHome(kOwnHome), AtHome(kEnemyHome), CtfGoal::Defend,
       kOwnHome},
      {"also while their flag is off the field", CtfRole::Defender, nearOwn, Gone(kOwnHome), AtHome(kEnemyHome),
       CtfGoal::Defend, kOwnHome},
      {"and while a team mate carries the enemy flag", CtfRole::Defender, nearOwn, AtHome(kOwnHome),
       CarriedBy(kEnemyHome, Vec3(3, 0, 3), false, true), CtfGoal::Defend, kOwnHome},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so nothing set for one case leaks into the next.
    CtfSituation s;
    s.role = c.role;
    s.self = c.self;
    s.ownFlag = c.own;
    s.enemyFlag = c.enemy;
    const CtfGoalChoice choice = ChooseCtfGoal(s);
    EXPECT_EQ(choice.goal, c.goal) << c.what;
    EXPECT_LT(glm::distance(choice.destination, c.destination), 1e-4f) << c.what;
    // Compared both ways: guarding and escorting need a positive spread, and the other goals must
    // not have one.
    EXPECT_EQ(choice.spread > 0.f, c.goal == CtfGoal::Defend || c.goal == CtfGoal::Escort) << c.what;
  }
}

TEST(CtfGoals, OneBotInThreeDefendsAndSmallTeamsAttack) {
  // Two rounds of three, so the repeat is tested too: slots 1 and 4 defend, and a team of one,
  // slot 0 alone, has just an attacker.
  const CtfRole expected[] = {CtfRole::Attacker, CtfRole::Defender, CtfRole::Attacker,
                              CtfRole::Attacker, CtfRole::Defender, CtfRole::Attacker};
  for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(CtfRoleForSlot(slot), expected[slot]) << "slot " << slot;
}

}  // namespace
}  // namespace tanks::testing
