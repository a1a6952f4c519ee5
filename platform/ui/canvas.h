// Canvas: the root of a group of widgets and how they reach the screen.
//
// An overlay canvas (the HUD, menus) lays its widgets out against `referenceResolution`: the
// world X/Y of a widget below it are its position in that reference layout (origin at the
// bottom-left), and the whole layout is scaled to fit the view, keeping its aspect, so it
// reads the same at 1280x720 and at 1920x1080. On a view of another aspect the spare width
// or height is handed to widgets by their RectTransform's `anchor` (see screen_layout.h).
// A canvas below another overlay canvas keeps its parent's layout and only draws above it
// when its `sortingOrder` is higher (an opened drop-down list).
// Only widgets with a RectTransform are placed on an overlay canvas.
// A world-space canvas draws its widgets at their world positions through the main camera.
// Widgets with a RectTransform and no canvas above them count as an overlay canvas whose
// reference layout is the view itself (world X/Y = pixels). Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine.h"

namespace platform {

enum class CanvasMode : int32_t { ScreenSpaceOverlay = 0, WorldSpace = 1 };

class Canvas : public Component {
 public:
  static constexpr std::string_view kTypeName = "Canvas";

  CanvasMode renderMode = CanvasMode::ScreenSpaceOverlay;
  Vec2 referenceResolution{1280.f, 720.f};  // layout units; both > 0
  int32_t sortingOrder = 0;                 // higher draws above and takes pointers first

  template <class B>
  static void Describe(B& t) {
    t.Field("renderMode", &Canvas::renderMode)
        .Field("referenceResolution", &Canvas::referenceResolution)
        .Field("sortingOrder", &Canvas::sortingOrder);
  }

  // Pixels per layout unit on a view of `viewPixels`: the largest scale at which the whole
  // reference layout fits. 1 for a degenerate reference.
  float ScaleFor(Vec2 viewPixels) const;
  // The nearest active and enabled canvas at or above `object`, or null.
  static Canvas* Of(const Object& object);
};

}  // namespace platform
