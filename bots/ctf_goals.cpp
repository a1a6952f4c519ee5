#include "bots/ctf_goals.h"

namespace tanks {

using namespace platform;

namespace {

float FlatDistance(const Vec3& a, const Vec3& b) { return glm::length(Vec2(a.x - b.x, a.z - b.z)); }

// Just outside the own zone, on the side facing the enemy's home (the middle of the field).
Vec3 WaitPoint(const CtfSituation& s) {
  Vec2 out(s.enemyFlag.home.x - s.ownFlag.home.x, s.enemyFlag.home.z - s.ownFlag.home.z);
  const float length = glm::length(out);
  out = length > 1e-3f ? out / length : Vec2(0.f, 1.f);
  return s.ownFlag.home + Vec3(out.x, 0.f, out.y) * kCtfWaitDistance;
}

}  // namespace

CtfRole CtfRoleForSlot(int slot) { return slot % 3 == 1 ? CtfRole::Defender : CtfRole::Attacker; }

CtfGoalChoice ChooseCtfGoal(const CtfSituation& s) {
  const bool defender = s.role == CtfRole::Defender;
  const CtfFlagView& own = s.ownFlag;
  const CtfFlagView& enemy = s.enemyFlag;
  if (enemy.present && enemy.carriedBySelf) {
    if (!own.present || own.atHome) return {CtfGoal::CarryHome, own.home, 0.f};
    return {CtfGoal::WaitNearHome, WaitPoint(s), 0.f};
  }
  if (own.present && own.carried && !own.carriedByTeamMate && !own.carriedBySelf &&
      (defender || FlatDistance(s.self, own.carrierPosition) < kCtfAssistRadius)) {
    return {CtfGoal::ChaseCarrier, own.carrierPosition, 0.f};
  }
  if (own.present && !own.carried && !own.atHome &&
      (defender || FlatDistance(s.self, own.position) < kCtfAssistRadius)) {
    return {CtfGoal::ReturnOwnFlag, own.position, 0.f};
  }
  if (!defender && enemy.present && enemy.carriedByTeamMate) {
    return {CtfGoal::Escort, enemy.carrierPosition, kCtfEscortSpread};
  }
  if (defender) return {CtfGoal::Defend, own.home, kCtfGuardSpread};
  // An enemy flag off the field (captured, not yet back) comes back at its home.
  return {CtfGoal::TakeEnemyFlag, enemy.present && !enemy.carried ? enemy.position : enemy.home, 0.f};
}

}  // namespace tanks
