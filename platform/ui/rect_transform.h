// RectTransform, pointer data and the screen-to-rectangle conversion of the widget model.
//
// Screen space: origin at the bottom-left corner of the view, X right, Y up. A widget of an
// overlay canvas (the HUD) lives in that canvas's layout: the world X and Y of its object are
// its position in layout units (pixels of the canvas's reference resolution, or plain pixels
// without a canvas, see canvas.h) and its world Z is the depth of its plane. The desktop
// client draws such widgets there and routes pointer events to them; nothing here draws.
// Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace platform {

class Camera;

// The rectangle of a widget: centred on its object's world position, in the plane through
// that position facing along the object's forward axis.
class RectTransform : public Component {
 public:
  static constexpr std::string_view kTypeName = "RectTransform";

  Vec2 size{100.f, 100.f};  // width and height in the object's local units, >= 0
  // On an overlay canvas whose view has another aspect than its reference layout: which share
  // of the spare layout width and height moves this widget, each in [0, 1]. (0, 0) stays
  // with the bottom-left corner, (1, 0) with the bottom-right, (0.5, 1) with the top centre.
  // Only the widget nearest the canvas counts; the widgets below it move with it.
  Vec2 anchor{0.5f, 0.5f};

  template <class B>
  static void Describe(B& t) {
    t.Field("size", &RectTransform::size).Field("anchor", &RectTransform::anchor);
  }
};

// What a pointer event carries to the widget it reached.
struct PointerData {
  Vec2 position{0.f};                    // pointer position in the widget's layout units
  const Camera* pressCamera = nullptr;   // camera that rendered the press; null: overlay canvas
};

// Converts a screen point into the world point on the plane of `rect` under it.
// Without a camera (overlay canvas) the conversion is the identity onto the plane: the result
// is (screenPoint.x, screenPoint.y, z of the rectangle's centre), and it always succeeds.
// With a camera it intersects the camera's ray through the screen point with the rectangle's
// plane; it fails (false, `worldPoint` untouched) when the ray runs parallel to the plane or
// meets it behind the camera. The point need not lie inside the rectangle.
bool ScreenToWorldPointInRectangle(const RectTransform& rect, Vec2 screenPoint, const Camera* cam,
                                   Vec3& worldPoint);

}  // namespace platform
