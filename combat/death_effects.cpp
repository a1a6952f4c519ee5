/*
 * Reports a tank's death to the HUD and the match, then places pooled effects at the tank's
 * current pose, so Player::RpcRespawn calls it before moving the tank to a spawn point.
 */
#include "combat/death_effects.h"

#include "combat/player.h"
#include "combat/watched.h"
#include "match/game_manager.h"
#include "pickups/pool_manager.h"
#include "platform/physics/colliders.h"
#include "ui/audio_manager.h"
#include "ui/particle_color.h"
#include "ui/ui_game.h"

namespace tanks {

using namespace platform;

void ShowDeath(Object& tank, ObjectId killedBy, int teamIndex, const DeathEffects& effects) {
  World& world = tank.world();
  GameManager* gm = GameManager::GetInstance(world);
  const Player* local = gm ? gm->localPlayer : nullptr;
  if (local && &local->object() != &tank && killedBy == local->object().id() && gm->ui) gm->ui->BumpKillCounter(0);
  if (auto* victim = tank.GetComponent<Player>(); victim && gm) {
    // The killer may have left by now: a missing or destroyed object is passed on as null, and the
    // death is still reported.
    const Object* killer = world.Find(killedBy);
    gm->OnTankDestroyed(*victim, killer && !killer->destroyed() ? killer->GetComponent<Player>() : nullptr);
  }
  // Only the effects below depend on this check; the counter and the match's report are already
  // done.
  if (!Watched(world)) return;
  if (effects.explosionFX) {
    if (Object* fx = PoolManager::Spawn(world, effects.explosionFX, tank.position(), tank.rotation())) {
      // IsTeam comes before the cast, since -1 as size_t would index far past the teams.
      if (auto* tint = fx->GetComponent<ParticleColor>(); tint && gm && gm->IsTeam(teamIndex)) {
        tint->SetColor(gm->teams[static_cast<size_t>(teamIndex)].material);
      }
    }
  }
  if (AudioManager* audio = AudioManager::GetInstance(world)) audio->Play3D(effects.explosionClip, tank.position(), 0.f);
  if (effects.wreck) {
    if (Object* wreck = PoolManager::Spawn(world, effects.wreck, tank.position(), tank.rotation())) {
      // A box size of (-2, 1, 3) gives scale (2, 1, 3), so the wreck is never mirrored.
      if (const auto* box = tank.GetComponent<BoxCollider>()) wreck->SetLocalScale(glm::abs(box->size));
      PoolManager::Despawn(world, wreck, gm ? static_cast<float>(gm->respawnTime) : 5.f);
    }
  }
}

}  // namespace tanks
