// ScreenLayout: where every screen-space widget of a World lands on a view, in drawing order.
// The widget drawer and the pointer router both read it, so what is drawn is what is hit.
//
// Layout units: the world X/Y of a widget on an overlay canvas (see canvas.h). A frame maps
// them to pixels: pixels = (layout + shift) * scale, origin bottom-left. Build() walks the
// World (roots first, depth first, parents before children) and orders canvases by their
// sorting order, the walk order breaking ties. It keeps its buffers across calls, so a
// layout rebuilt every frame allocates nothing once warm. Main thread only; the result holds
// raw pointers valid until the World next changes its objects.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine.h"
#include "platform/ui/rect_transform.h"

namespace platform {

struct ScreenRect {
  Vec2 min{0.f};
  Vec2 max{0.f};
  bool Contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  ScreenRect Intersect(const ScreenRect& o) const;
  Vec2 size() const { return max - min; }
  Vec2 centre() const { return (min + max) * 0.5f; }
};

struct LayoutFrame {
  float scale = 1.f;   // pixels per layout unit
  Vec2 shift{0.f};     // layout units added for the view's spare width or height
  Vec2 ToPixels(Vec2 layout) const { return (layout + shift) * scale; }
  Vec2 ToLayout(Vec2 pixels) const { return pixels / scale - shift; }
};

struct PlacedWidget {
  Object* object = nullptr;
  const RectTransform* rect = nullptr;
  LayoutFrame frame;
  ScreenRect pixels;      // the widget's rectangle on the view
  ScreenRect clip;        // what of the view it may cover (scroll areas above it)
  int32_t order = 0;      // sorting order of its canvas
  uint32_t sequence = 0;  // walk order
  bool visible() const { return clip.size().x > 0.f && clip.size().y > 0.f; }
};

class ScreenLayout {
 public:
  // Places every active object with a RectTransform on a screen-space canvas, back to front.
  void Build(const World& world, Vec2 viewPixels);
  const std::vector<PlacedWidget>& widgets() const { return widgets_; }
  // The placed entry of `object`, or null when it was not placed.
  const PlacedWidget* Find(const Object& object) const;

 private:
  struct Context {
    bool inCanvas = false;        // below an overlay canvas
    bool haveTop = false;         // the widget nearest the canvas has given its anchor
    float scale = 1.f;
    Vec2 spare{0.f};              // layout units the view has beyond the reference
    LayoutFrame frame;
    int32_t order = 0;
    ScreenRect clip;
  };
  void Visit(Object& object, Context context, Vec2 viewPixels);

  std::vector<PlacedWidget> widgets_;
  uint32_t sequence_ = 0;
};

}  // namespace platform
