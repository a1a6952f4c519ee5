// Image: a filled shape of the widget model (panels, the sticks' base and knob, icons). It
// fills its RectTransform with `color`, as a plain or rounded rectangle, a disc or a ring.
// By default it takes pointer presses, so a panel keeps clicks from reaching the field behind
// it; `raycastTarget` false lets them through. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine.h"

namespace platform {

enum class ImageShape : int32_t { Rectangle = 0, RoundedRectangle = 1, Disc = 2, Ring = 3 };

class Image : public Component {
 public:
  static constexpr std::string_view kTypeName = "Image";

  Color color{1.f};
  ImageShape shape = ImageShape::Rectangle;
  bool raycastTarget = true;

  template <class B>
  static void Describe(B& t) {
    t.Field("color", &Image::color).Field("shape", &Image::shape).Field("raycastTarget", &Image::raycastTarget);
  }
};

}  // namespace platform
