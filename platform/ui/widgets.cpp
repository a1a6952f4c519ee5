// The small widgets whose behaviour needs more than their header.
#include <algorithm>
#include <cmath>

#include "platform/ui/animation.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/scroll_area.h"
#include "platform/ui/slider.h"

namespace platform {

void Slider::SetValue(float v) {
  const float lo = std::min(minValue, maxValue);
  const float hi = std::max(minValue, maxValue);
  const float clamped = std::clamp(v, lo, hi);
  if (clamped == value) return;
  value = clamped;
  onValueChanged.Raise(value);
}

void Slider::OnDrag(const PointerData& data) {
  if (!interactable || !IsActiveAndEnabled()) return;
  const RectTransform* rect = object().GetComponent<RectTransform>();
  const float width = rect ? rect->size.x * std::fabs(object().lossyScale().x) : 0.f;
  if (width <= 0.f) return;
  // The offset is measured from the rectangle's centre, hence the 0.5: centre 200, width 100 and
  // pointer 175 give 0.25, or 2.5 in a 0..10 range.
  const float share = std::clamp((data.position.x - object().position().x) / width + 0.5f, 0.f, 1.f);
  SetValue(minValue + (maxValue - minValue) * share);
}

float Slider::normalizedValue() const {
  if (maxValue == minValue) return 0.f;
  // Also holds for a reversed range: 7.5 between a minimum of 10 and a maximum of 0 gives -2.5 /
  // -10 = 0.25.
  return std::clamp((value - minValue) / (maxValue - minValue), 0.f, 1.f);
}

void Button::OnPointerClick(const PointerData&) { Click(); }

void Button::Click() {
  if (!interactable || !IsActiveAndEnabled()) return;
  onClick.Raise();
  if (target && !message.empty()) target->Notify(message);
}

float Canvas::ScaleFor(Vec2 viewPixels) const {
  if (referenceResolution.x <= 0.f || referenceResolution.y <= 0.f) return 1.f;
  // The smaller ratio keeps the whole reference layout in view: 1600x720 over 1280x720 gives
  // min(1.25, 1) = 1.
  const float scale = std::min(viewPixels.x / referenceResolution.x, viewPixels.y / referenceResolution.y);
  // A view with no area falls back to 1, since layouts divide by this scale.
  return scale > 0.f ? scale : 1.f;
}

Canvas* Canvas::Of(const Object& object) {
  for (const Object* o = &object; o; o = o->parent()) {
    Canvas* canvas = o->GetComponent<Canvas>();
    if (canvas && canvas->IsActiveAndEnabled()) return canvas;
  }
  return nullptr;
}

Vec2 ScrollArea::MaxOffset() const {
  const RectTransform* rect = object().GetComponent<RectTransform>();
  const Vec2 area = rect ? rect->size : Vec2(0.f);
  // A contentSize of 0 becomes the area's size and so leaves no room to scroll; 1000 units of
  // content in a 300 unit area leave 700.
  const Vec2 span = glm::max(contentSize, area);
  return glm::max(span - area, Vec2(0.f));
}

void ScrollArea::SetOffset(Vec2 offset) {
  // The content's rest position is where it stood when it was first scrolled (content may be
  // set or replaced at any time; a new one starts at the top).
  if (content != restOf_) {
    restOf_ = content;
    rest_ = content ? content->localPosition() : Vec3(0.f);
    offset_ = Vec2(0.f);
  }
  Vec2 limited = glm::clamp(offset, Vec2(0.f), MaxOffset());
  if (!horizontal) limited.x = 0.f;
  if (!vertical) limited.y = 0.f;
  if (limited == offset_) return;
  offset_ = limited;
  // Placed from the rest position, not the current one, so repeated small scrolls add no drift.
  if (content) content->SetLocalPosition(rest_ + Vec3(-offset_.x, offset_.y, 0.f));
}

// The x sign flips here and again in SetOffset, so the content follows the drag: 30 to the right
// lowers offset x by 30 and moves the content 30 right.
void ScrollArea::ScrollBy(Vec2 delta) { SetOffset(offset_ + Vec2(-delta.x, delta.y)); }

bool Animation::Play(std::string_view stateName) {
  if (!IsActiveAndEnabled()) return false;
  // An empty states list accepts any name.
  if (!states.empty() && std::find(states.begin(), states.end(), stateName) == states.end()) {
    LogWarning("Animation on '" + object().name() + "': no state named '" + std::string(stateName) +
               "'.");
    return false;
  }
  ++playCount_;
  lastState_ = std::string(stateName);
  lastPlayTime_ = world().time();
  return true;
}

}  // namespace platform
