// Slider: a bar showing a value between a minimum and a maximum (team sizes, health). An
// `interactable` slider (a volume setting) also follows presses and drags along its
// rectangle; a display-only one lets presses through to whatever lies behind it.
// Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"
#include "platform/ui/drag_handler.h"

namespace platform {

class Slider : public Component, public DragHandler {
 public:
  static constexpr std::string_view kTypeName = "Slider";

  // Written directly it is shown as written; SetValue keeps it inside the range.
  float value = 0.f;
  float minValue = 0.f;
  float maxValue = 1.f;
  // Drawn as a bar: the filled share in `fillColor` over `backgroundColor`.
  Color fillColor{0.30f, 0.85f, 0.35f, 1.f};
  Color backgroundColor{0.f, 0.f, 0.f, 0.55f};
  bool interactable = false;  // takes presses and drags (drawn with a handle)
  Event<float> onValueChanged;  // SetValue and drags, when the value changed

  template <class B>
  static void Describe(B& t) {
    t.Field("value", &Slider::value)
        .Field("minValue", &Slider::minValue)
        .Field("maxValue", &Slider::maxValue)
        .Field("fillColor", &Slider::fillColor)
        .Field("backgroundColor", &Slider::backgroundColor)
        .Field("interactable", &Slider::interactable);
  }

  // Stores `v` clamped to [minValue, maxValue] (a reversed range is read the other way round).
  void SetValue(float v);
  // The value under a pointer at `position` (layout units) across the rectangle, left to right.
  void OnBeginDrag(const PointerData& data) override { OnDrag(data); }
  void OnDrag(const PointerData& data) override;
  void OnEndDrag(const PointerData*) override {}
  bool TakesDrags() const override { return interactable; }
  // Where the value sits in the range, [0, 1]; 0 for an empty range.
  float normalizedValue() const;
};

}  // namespace platform
