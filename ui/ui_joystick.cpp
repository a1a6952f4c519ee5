#include "ui/ui_joystick.h"

#include <algorithm>

namespace tanks {

using namespace platform;

namespace {

// clamp((v - a) / (b - a), 0, 1), and 0 for an empty interval.
float InverseLerp(float a, float b, float v) {
  if (a == b) return 0.f;
  return std::clamp((v - a) / (b - a), 0.f, 1.f);
}

}  // namespace

void UIJoystick::Awake() { rect_ = object().GetComponent<RectTransform>(); }

void UIJoystick::Start() {
  thumb = target ? target->GetComponent<RectTransform>() : nullptr;
  if (!rect_) LogWarning("UIJoystick on '" + object().name() + "' has no RectTransform: drags cannot move its knob.");
}

void UIJoystick::Update() {
  if (isDragging) onDrag.Raise(position);
}

void UIJoystick::OnBeginDrag(const PointerData&) {
  scripted_ = false;  // a real pointer takes the stick over from a scripted hold
  isDragging = true;
  onDragBegin.Raise();
}

void UIJoystick::OnDrag(const PointerData& data) {
  if (!target) return;
  Vec3 point;
  // Where the conversion fails the knob stays put and the output is derived from it as is.
  if (rect_ && ScreenToWorldPointInRectangle(*rect_, data.position, data.pressCamera, point)) {
    target->SetPosition(point);
  }
  ApplyKnobOffset(target->localPosition());
}

void UIJoystick::ApplyKnobOffset(Vec3 local) {
  if (radius <= 0.f) {
    local = Vec3(0.f);
    position = Vec2(0.f);
  } else {
    const float length = glm::length(local);
    if (length > radius) local *= radius / length;
    // The factor is 1 for every radius above 2: the output is the offset in radii.
    position = Vec2(local.x, local.y) / radius * InverseLerp(radius, 2.f, 1.f);
  }
  if (target) target->SetLocalPosition(local);
}

void UIJoystick::OnEndDrag(const PointerData*) {
  scripted_ = false;
  position = Vec2(0.f);
  if (target) target->SetPosition(object().position());
  isDragging = false;
  onDragEnd.Raise();
}

void UIJoystick::SetScriptedInput(Vec2 direction) {
  const float length = glm::length(direction);
  if (length > 1.f) direction /= length;
  if (!isDragging) OnBeginDrag(PointerData{});
  scripted_ = true;
  ApplyKnobOffset(Vec3(direction * radius, 0.f));
}

void UIJoystick::ClearScriptedInput() {
  if (scripted_) OnEndDrag(nullptr);
}

void UIJoystick::SetOpacity(float opacity) {
  opacity = std::clamp(opacity, 0.f, 1.f);
  if (opacity == opacity_) return;
  if (images_.empty()) {
    std::vector<platform::Image*> found;
    object().GetComponentsInChildren(found, /*includeInactive=*/true);
    for (platform::Image* image : found) images_.emplace_back(image, image->color.a);
  }
  opacity_ = opacity;
  for (auto& [image, alpha] : images_) image->color.a = alpha * opacity;
}

}  // namespace tanks
