/*
 * Flattens the object tree into one list of placed rectangles. Build resets the list, Visit
 * descends from each root with the canvas, frame and clip settled so far, and a final sort puts
 * the canvases in order. Visit takes its context by value, so what one branch changes reaches its
 * descendants but not its siblings.
 */
#include "platform/ui/screen_layout.h"

#include <algorithm>
#include <limits>

#include "platform/ui/canvas.h"
#include "platform/ui/scroll_area.h"

namespace platform {

ScreenRect ScreenRect::Intersect(const ScreenRect& o) const {
  ScreenRect r{glm::max(min, o.min), glm::min(max, o.max)};
  // Disjoint inputs leave min above max; lifting max gives zero size, which visible() reports as
  // hidden. X spans 0..10 and 20..30 give 20..20.
  r.max = glm::max(r.max, r.min);
  return r;
}

void ScreenLayout::Build(const World& world, Vec2 viewPixels) {
  widgets_.clear();
  sequence_ = 0;
  Context root;
  root.clip = ScreenRect{Vec2(0.f), viewPixels};
  for (Object* object : world.roots()) Visit(*object, root, viewPixels);
  std::sort(widgets_.begin(), widgets_.end(), [](const PlacedWidget& a, const PlacedWidget& b) {
    return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
  });
}

const PlacedWidget* ScreenLayout::Find(const Object& object) const {
  for (const PlacedWidget& w : widgets_) {
    if (w.object == &object) return &w;
  }
  return nullptr;
}

void ScreenLayout::Visit(Object& object, Context context, Vec2 viewPixels) {
  if (!object.activeInHierarchy()) return;
  if (const Canvas* canvas = object.GetComponent<Canvas>(); canvas && canvas->enabled()) {
    if (canvas->renderMode == CanvasMode::WorldSpace) return;  // drawn through the camera
    if (!context.inCanvas) {
      context.inCanvas = true;
      context.haveTop = false;
      context.scale = canvas->ScaleFor(viewPixels);
      // A 1600x720 view on a 1280x720 reference scales by 1 and leaves 320 spare units of width;
      // an anchor x of 0.5 then shifts the widget by 160.
      context.spare = viewPixels / context.scale - canvas->referenceResolution;
      context.frame = LayoutFrame{context.scale, Vec2(0.f)};
    }
    context.order = canvas->sortingOrder;
  }
  const RectTransform* rect = object.GetComponent<RectTransform>();
  if (rect && rect->enabled()) {
    if (context.inCanvas && !context.haveTop) {
      context.haveTop = true;
      context.frame.shift = glm::clamp(rect->anchor, Vec2(0.f), Vec2(1.f)) * context.spare;
    }
    const Vec3 centre = object.position();
    const Vec3 scale = object.lossyScale();
    const Vec2 half = glm::abs(rect->size * Vec2(scale.x, scale.y)) * 0.5f;
    PlacedWidget placed;
    placed.object = &object;
    placed.rect = rect;
    placed.frame = context.frame;
    placed.pixels = ScreenRect{context.frame.ToPixels(Vec2(centre) - half), context.frame.ToPixels(Vec2(centre) + half)};
    placed.clip = context.clip;
    placed.order = context.order;
    placed.sequence = sequence_++;
    widgets_.push_back(placed);
    // Narrowed only after the area itself was stored, so the area keeps the outer clip and its
    // children get the tighter one.
    if (const ScrollArea* area = object.GetComponent<ScrollArea>(); area && area->enabled()) {
      context.clip = context.clip.Intersect(placed.pixels);
    }
  }
  for (Object* child : object.children()) Visit(*child, context, viewPixels);
}

}  // namespace platform
