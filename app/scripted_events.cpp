#include "app/scripted_events.h"

#include "combat/bullet.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/pool_manager.h"

namespace tanks {
namespace {

// The local tank is hit by one of its own shells until it dies, through the host's real
// damage path (shield first, then health, the kill scored, the respawn started).
void DestroyByOwnShell(Player& tank) {
  if (tank.bullets.empty() || !tank.bullets[0]) return;
  platform::World& world = tank.world();
  platform::Object* shell =
      PoolManager::Spawn(world, tank.bullets[0], tank.object().position(), platform::IdentityRotation());
  auto* bullet = shell ? shell->GetComponent<Bullet>() : nullptr;
  if (!bullet) return;
  bullet->SetOwner(&tank.object());
  tank.EndSpawnProtection();  // the scripted hit comes whenever the demo asks for it
  const int32_t damage = bullet->damage;
  // Each hit takes one shield hit first; the last takes all the health that is left. (The
  // respawn that follows reaches this tank a frame later, so aliveness cannot end the loop.)
  for (int hit = 0; hit < 64 && tank.shield > 0; ++hit) tank.TakeDamage(*bullet);
  bullet->damage = tank.health > 0 ? tank.health : 1;
  tank.TakeDamage(*bullet);
  bullet->damage = damage;
  PoolManager::Despawn(world, shell);
}

// The local tank's team scores kills until the match is won; the scorer ends the match.
void WinMatch(Player& tank) {
  GameManager* gm = GameManager::GetInstance(tank.world());
  if (!gm) return;
  for (int kill = 0; kill < 1000 && !gm->IsGameOver(); ++kill) gm->AddScore(ScoreType::Kill, tank.teamIndex);
  if (gm->IsGameOver()) tank.RpcGameOver(tank.teamIndex);
}

}  // namespace

void ScriptedEvents::Update() {
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm || !gm->isServer() || !gm->localPlayer) return;
  played_ += world().deltaTime();
  Player& tank = *gm->localPlayer;
  if (!died_ && dieAfter >= 0.0 && played_ >= dieAfter && tank.object().activeSelf()) {
    died_ = true;
    DestroyByOwnShell(tank);
  }
  if (!won_ && winAfter >= 0.0 && played_ >= winAfter) {
    won_ = true;
    WinMatch(tank);
  }
}

}  // namespace tanks
