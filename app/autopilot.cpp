#include "app/autopilot.h"

#include <cmath>

#include "match/game_manager.h"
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
  const auto a = static_cast<float>(t_ * 0.4);
  const auto b = static_cast<float>(t_ * 1.3);
  move->SetScriptedInput(platform::Vec2(std::sin(a), std::cos(a)));
  aim->SetScriptedInput(platform::Vec2(std::sin(b), std::cos(b)));
}

}  // namespace tanks
