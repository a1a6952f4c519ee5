/*
 * Turns held keys and the left mouse button into scripted input on the HUD's two sticks. Each
 * frame OnFrameStart looks up the HUD and the local tank afresh, works out both directions, passes
 * them to Hold and then lets FadeSticks adjust the opacity. It runs through to Hold even without a
 * living tank, because that is how existing holds get lifted.
 */
#include "ui/desktop_controls.h"

#include <cmath>
#include <memory>

#include "combat/player.h"
#include "match/game_manager.h"
#include "ui/follow_target.h"
#include "ui/ui_game.h"
#include "ui/ui_joystick.h"

namespace tanks {

using namespace platform;

DesktopControls& DesktopControls::Install(World& world) {
  if (auto* controls = world.Instance<DesktopControls>()) return *controls;
  auto* controls =
      static_cast<DesktopControls*>(world.OwnSystem(std::make_unique<DesktopControls>(world)));
  world.ClaimInstance(controls, InstancePolicy::FirstWins);
  return *controls;
}

Vec2 DesktopControls::KeyDirection(const Input& input) {
  const auto held = [&](Key a, Key b) { return input.GetKey(a) || input.GetKey(b) ? 1.f : 0.f; };
  const Vec2 d(held(Key::D, Key::Right) - held(Key::A, Key::Left),
               held(Key::W, Key::Up) - held(Key::S, Key::Down));
  // Opposite keys cancel to exactly zero, which is returned as it is because normalizing it would
  // divide by zero. W with D gives (1, 1), shortened to about (0.71, 0.71).
  return d == Vec2(0.f) ? d : glm::normalize(d);
}

bool DesktopControls::AimDirection(const Camera& camera, const Vec3& turret, Vec2 mouse,
                                   Vec2& direction) {
  Vec3 origin, ray;
  camera.ScreenPointToRay(mouse, origin, ray);
  if (std::fabs(ray.y) < 1e-6f) return false;
  // Solves for where the ray meets the turret's height: from height 10, falling 0.5 per unit, to a
  // turret at 0 gives t = 20. A t of zero or less puts the plane behind the camera.
  const float t = (turret.y - origin.y) / ray.y;
  if (t <= 0.f) return false;
  const Vec3 ground = origin + t * ray;
  // The tank reads the stick relative to the camera's heading: undo that heading.
  const Vec3 local = Euler(0.f, -YawOf(camera.object().rotation()), 0.f) *
                     Vec3(ground.x - turret.x, 0.f, ground.z - turret.z);
  const Vec2 d(local.x, local.z);
  if (glm::length(d) < 1e-4f) return false;
  direction = glm::normalize(d);
  return true;
}

void DesktopControls::Hold(UIJoystick* stick, bool hold, Vec2 direction, ObjectId& held) {
  if (!stick) {
    held = ObjectId{};
    return;
  }
  const ObjectId id = stick->object().id();
  // Comparing ids as well as the scripted state keeps a hold made on an earlier HUD's stick from
  // being taken for one on this stick.
  const bool mine = held == id && stick->hasScriptedInput();
  // A pointer drags it (a finger, or the mouse on the stick itself): that drag wins.
  const bool pointerDrag = stick->isDragging && !stick->hasScriptedInput();
  if (hold && !pointerDrag && stick->IsActiveAndEnabled()) {
    stick->SetScriptedInput(direction);
    held = id;
    return;
  }
  // When a pointer has taken the stick over, its input is no longer scripted, so the drag is left
  // untouched and only the record is dropped.
  if (mine) stick->ClearScriptedInput();
  held = ObjectId{};
}

void DesktopControls::OnFrameStart() {
  GameManager* gm = GameManager::GetInstance(world_);
  UIGame* hud = gm ? gm->ui : nullptr;
  UIJoystick* move = hud && hud->controls.size() > 0 ? hud->controls[0] : nullptr;
  UIJoystick* aim = hud && hud->controls.size() > 1 ? hud->controls[1] : nullptr;
  Player* tank = gm ? gm->localPlayer : nullptr;
  const bool alive = tank && tank->object().activeInHierarchy();

  const Input& input = Input::Of(world_);
  const Vec2 keys = alive ? KeyDirection(input) : Vec2(0.f);
  Hold(move, keys != Vec2(0.f), keys, moveHeld_);

  const bool firing = alive && input.hasMouse() && input.GetMouseButton(MouseButton::Left);
  if (firing) {
    const Camera* cam = tank->camFollow ? tank->camFollow->cam : nullptr;
    // Without a usable follow camera, the first active camera in the World serves; if there is
    // none, the last aim stays.
    if (!cam || !cam->IsActiveAndEnabled()) {
      world_.FindComponents(cameras_);
      cam = nullptr;
      for (const Camera* c : cameras_) {
        if (c->IsActiveAndEnabled()) {
          cam = c;
          break;
        }
      }
    }
    const Vec3 from = tank->turret ? tank->turret->position() : tank->object().position();
    Vec2 d;
    // Where the cursor gives no direction (on the turret, above the horizon) keep the last one.
    if (cam && AimDirection(*cam, from, input.mousePosition(), d)) lastAim_ = d;
  }
  Hold(aim, firing, lastAim_, aimHeld_);
  FadeSticks(keys != Vec2(0.f) || firing, input.touchedThisFrame(), move, aim);
}

void DesktopControls::FadeSticks(bool desk, bool touch, UIJoystick* move, UIJoystick* aim) {
  // Touch is tested first, so it wins over keys in the same frame. A frame with neither changes
  // nothing, and the sticks stay faded while the player is idle.
  if (touch) deskLast_ = false;
  else if (desk) deskLast_ = true;
  const float target = deskLast_ ? kFadedSticks : 1.f;
  // A step of 1 covers the whole opacity range in one frame; otherwise fading from 1 to 0.25 at 3
  // per second takes a quarter of a second.
  const float step = touch ? 1.f : kFadeRate * static_cast<float>(world_.unscaledDeltaTime());
  for (UIJoystick* stick : {move, aim}) {
    if (!stick) continue;
    const float now = stick->opacity();
    // The clamp to the target stops the last step from overshooting and making the opacity swing
    // back and forth.
    stick->SetOpacity(now < target ? std::min(target, now + step) : std::max(target, now - step));
  }
}

}  // namespace tanks
