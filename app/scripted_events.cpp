#include "app/scripted_events.h"

#include "combat/bullet.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/pool_manager.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "ui/ui_game.h"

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


// The three tank models side by side, a few units ahead of the local tank and facing it, in
// its team's colour: display copies only, never part of the match.
void LineUpTanks(Player& tank) {
  platform::World& world = tank.world();
  GameManager* gm = GameManager::GetInstance(world);
  const char* models[] = {"TankLight", "TankMedium", "TankHeavy"};
  const platform::Vec3 centre = tank.object().position() + platform::Vec3(0.f, 0.f, 7.f);
  for (int i = 0; i < 3; ++i) {
    const platform::Template* tmpl = world.content().FindTemplate(models[i]);
    if (!tmpl) continue;
    const platform::Vec3 at = centre + platform::Vec3(4.6f * static_cast<float>(i - 1), 0.f, 0.f);
    platform::Object* copy = world.Instantiate(*tmpl, at, platform::Euler(0.f, 215.f, 0.f));
    if (!copy) continue;
    auto* p = copy->GetComponent<Player>();
    if (!p) continue;
    p->SetEnabled(false);
    if (auto* body = copy->GetComponent<platform::Rigidbody>()) body->SetKinematic(true);
    if (gm && gm->IsTeam(tank.teamIndex)) {
      for (platform::MeshRenderer* r : p->renderers) {
        if (r) r->SetColor(gm->teams[static_cast<size_t>(tank.teamIndex)].material);
      }
    }
    if (p->label) p->label->SetText(i == 0 ? "LIGHT" : i == 1 ? "MEDIUM" : "HEAVY");
  }
}

}  // namespace

void ScriptedEvents::Update() {
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm || !gm->isServer() || !gm->localPlayer) return;
  played_ += world().deltaTime();
  Player& tank = *gm->localPlayer;
  if (!shown_ && !show.empty() && played_ >= 1.0 && gm->ui) {
    shown_ = true;
    if (show == "scores") gm->ui->ToggleScoreboard();
    if (show == "leave") gm->ui->AskLeave();
    if (show == "lineup") LineUpTanks(tank);
  }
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
