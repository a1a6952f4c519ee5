/*
 * Computes a drive and an aim direction each frame and feeds them to the two HUD sticks,
 * preferring the tank found by NearestEnemy over the sweep.
 */
#include "app/autopilot.h"

#include <cmath>

#include "combat/player.h"
#include "match/game_manager.h"
#include "ui/follow_target.h"
#include "ui/ui_game.h"
#include "ui/ui_joystick.h"

namespace tanks {

void Autopilot::Update() {
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm || !gm->localPlayer || !gm->ui || gm->ui->controls.size() < 2) return;
  UIJoystick* move = gm->ui->controls[0];
  UIJoystick* aim = gm->ui->controls[1];
  if (!move || !aim) return;
  if (!move->object().activeInHierarchy()) return;  // dead or game over: the HUD hid the sticks
  t_ += world().deltaTime();
  // Angles in radians: at 0.4 per second the drive circle takes about 15.7 s, at 1.3 the aim
  // circle about 4.8 s.
  const auto a = static_cast<float>(t_ * 0.4);
  const auto b = static_cast<float>(t_ * 1.3);
  move->SetScriptedInput(platform::Vec2(std::sin(a), std::cos(a)));
  platform::Vec2 aimAt(std::sin(b), std::cos(b));
  if (const Player* enemy = NearestEnemy(*gm->localPlayer)) {
    // The stick is read relative to the camera's heading: turn the world direction back by it.
    const platform::Vec3 d = enemy->object().position() - gm->localPlayer->object().position();
    const FollowTarget* cam = gm->localPlayer->camFollow;
    const float yaw = cam && cam->camTransform ? platform::YawOf(cam->camTransform->rotation()) : 0.f;
    // Height is dropped before turning. At yaw 0 an enemy 3 along x and 4 along z gives a stick
    // vector of (3, 4); an exact overlap gives zero and keeps the sweep.
    const platform::Vec3 local = platform::Euler(0.f, -yaw, 0.f) * platform::Vec3(d.x, 0.f, d.z);
    if (local.x != 0.f || local.z != 0.f) aimAt = platform::Vec2(local.x, local.z);
  }
  aim->SetScriptedInput(aimAt);
}

const Player* Autopilot::NearestEnemy(const Player& me) {
  world().FindComponents(tanks_);
  const Player* best = nullptr;
  float bestDistance = 0.f;
  for (const Player* p : tanks_) {
    if (p == &me || p->teamIndex == me.teamIndex || !p->object().activeInHierarchy()) continue;
    const float d = glm::distance(p->object().position(), me.object().position());
    // The strict comparison keeps the first of two equally near tanks.
    if (!best || d < bestDistance) {
      best = p;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace tanks
