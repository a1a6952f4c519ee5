// UIJoystick: an on-screen stick. It turns drags on its rectangle into a direction of length
// 0 to 1 (`position`) and reports it every frame while the finger is down, so a finger held
// still keeps producing the same output. The HUD has two: entry 0 steers, entry 1 aims and
// fires.
//
// Layout: the component sits on the stick's base, which carries the base's RectTransform;
// `target` is the knob, a child of the base, with its own RectTransform (`thumb`). `radius` is
// in the base's local units.
//
// Input: the pointer router calls OnBeginDrag / OnDrag / OnEndDrag for drags on the base's
// rectangle; the tank calls OnEndDrag(nullptr) when it respawns, to reset both sticks. Bots
// and scripted clients hold the stick with SetScriptedInput. While the stick's object is
// inactive (controls hidden) it gets no drags and raises nothing.
// Main thread only.
#pragma once

#include <utility>
#include <vector>

#include <string_view>

#include "platform/engine.h"
#include "platform/ui.h"

namespace tanks {

class UIJoystick : public platform::Component, public platform::DragHandler {
 public:
  static constexpr std::string_view kTypeName = "UIJoystick";

  platform::Event<> onDragBegin;
  platform::Event<platform::Vec2> onDrag;  // every frame while dragging, with `position`
  platform::Event<> onDragEnd;

  platform::Object* target = nullptr;  // the knob; its parent is the base
  float radius = 50.f;                 // largest knob distance from the base centre, local units
  platform::Vec2 position{0.f};        // the output: each component in [-1, 1], length <= 1
  bool isDragging = false;
  platform::RectTransform* thumb = nullptr;  // the knob's rectangle, taken at start

  template <class B>
  static void Describe(B& t) {
    t.Field("target", &UIJoystick::target).Field("radius", &UIJoystick::radius);
  }

  void OnBeginDrag(const platform::PointerData& data) override;
  // Moves the knob under the pointer (where the screen point converts onto the base's
  // plane), keeps it within `radius` and updates `position`. Raises nothing itself.
  void OnDrag(const platform::PointerData& data) override;
  // `data` may be null (a reset from code). Output back to (0, 0), knob back to the centre,
  // then onDragEnd, also when no drag was in progress.
  void OnEndDrag(const platform::PointerData* data) override;

  // Holds the stick as a finger would hold it at output `direction` (longer than 1 is
  // shortened): the first call begins a drag, every call moves the knob, and the per-frame
  // onDrag follows. ClearScriptedInput lifts the finger (one onDragEnd); without a scripted
  // hold it does nothing. A real drag beginning on the stick takes over from a scripted hold.
  void SetScriptedInput(platform::Vec2 direction);
  void ClearScriptedInput();
  bool hasScriptedInput() const { return scripted_; }
  // How strongly the stick is drawn, in [0, 1]: its images (base, rim, knob) at that share of
  // their own opacity. The desktop controls fade the sticks while only keys and mouse play.
  void SetOpacity(float opacity);
  float opacity() const { return opacity_; }

  void Awake() override;
  void Start() override;
  void Update() override;

 private:
  // Keeps the knob's local offset within `radius` and derives `position` from it.
  void ApplyKnobOffset(platform::Vec3 local);

  platform::RectTransform* rect_ = nullptr;  // the base's own rectangle
  bool scripted_ = false;
  float opacity_ = 1.f;
  std::vector<std::pair<platform::Image*, float>> images_;  // each image and its own alpha
};

}  // namespace tanks
