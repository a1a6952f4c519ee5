// Slider: a bar showing a value between a minimum and a maximum (team sizes, health).
// Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace platform {

class Slider : public Component {
 public:
  static constexpr std::string_view kTypeName = "Slider";

  // Written directly it is shown as written; SetValue keeps it inside the range.
  float value = 0.f;
  float minValue = 0.f;
  float maxValue = 1.f;
  // Drawn as a bar: the filled share in `fillColor` over `backgroundColor`.
  Color fillColor{0.30f, 0.85f, 0.35f, 1.f};
  Color backgroundColor{0.f, 0.f, 0.f, 0.55f};

  template <class B>
  static void Describe(B& t) {
    t.Field("value", &Slider::value)
        .Field("minValue", &Slider::minValue)
        .Field("maxValue", &Slider::maxValue)
        .Field("fillColor", &Slider::fillColor)
        .Field("backgroundColor", &Slider::backgroundColor);
  }

  // Stores `v` clamped to [minValue, maxValue] (a reversed range is read the other way round).
  void SetValue(float v);
  // Where the value sits in the range, [0, 1]; 0 for an empty range.
  float normalizedValue() const;
};

}  // namespace platform
