// DesktopControls: keyboard and mouse play on a desktop, through the HUD's two sticks.
//
// WASD or the arrow keys hold the left stick in the pressed direction (diagonals at length 1),
// so the tank's own camera-relative driving applies; letting go lifts the stick. While the left
// mouse button is down the right stick is held at full length towards the point on the ground
// under the cursor, as seen from the local tank: the turret turns there and the tank fires,
// as a finger dragging that stick does. The button going up lifts the stick.
//
// It only reads platform Input: a mouse press that a widget took never reaches Input (the
// window routes it to the widget), so the on-screen sticks and buttons keep working with the
// mouse. A stick that a real pointer drags is left alone, and a hold is only ever lifted by
// the controls that made it. Without a local tank, while it is dead, or while the HUD hides the
// sticks, the controls hold nothing.
//
// Install once per World (the windowed program); it runs at the start of every frame, after the
// window wrote the frame's Input and before the sticks report. Main thread only.
#pragma once

#include <vector>

#include "platform/engine.h"
#include "platform/input.h"
#include "platform/ui.h"

namespace tanks {

class UIJoystick;

class DesktopControls final : public platform::WorldSystem {
 public:
  // The World's controls, created (and owned by the World) on first use.
  static DesktopControls& Install(platform::World& world);

  explicit DesktopControls(platform::World& world) : world_(world) {}
  void OnFrameStart() override;
  // The sticks' opacity while keys and mouse play.
  static constexpr float kFadedSticks = 0.25f;
  // Opacity change per second while the sticks fade out or back in.
  static constexpr float kFadeRate = 3.f;

  // The left stick's direction for the held keys: length 1, or zero when none (or only
  // opposite ones) are held.
  static platform::Vec2 KeyDirection(const platform::Input& input);
  // The right stick's direction (length 1) that turns a turret at `turret` towards the ground
  // point under `mouse` (pixels, bottom-left origin), with the stick's up being the camera's
  // heading. False when the cursor's ray misses the ground plane through the turret or the
  // point lies under the turret.
  static bool AimDirection(const platform::Camera& camera, const platform::Vec3& turret,
                           platform::Vec2 mouse, platform::Vec2& direction);

 private:
  // Holds `stick` at `direction`, or lifts the hold made here (`held` remembers whose).
  void Hold(UIJoystick* stick, bool hold, platform::Vec2 direction, platform::ObjectId& held);

  platform::World& world_;
  platform::ObjectId moveHeld_, aimHeld_;  // the stick objects held by these controls
  platform::Vec2 lastAim_{0.f, 1.f};
  // The sticks fade while only keys and mouse play (a touch brings them back at once).
  void FadeSticks(bool desk, bool touch, UIJoystick* move, UIJoystick* aim);
  bool deskLast_ = false;  // the last play came from keys or mouse rather than a finger
  std::vector<platform::Camera*> cameras_;  // scratch for finding the main camera
};

}  // namespace tanks
