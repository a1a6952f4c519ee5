// ScrollArea: a window onto content taller or wider than its rectangle (a long list). It
// clips everything below it to its own rectangle and moves its `content` object when it is
// dragged or the mouse wheel turns over it; the content's world position stays the truth, so
// pointer routing and drawing agree on where each row is. Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace platform {

class ScrollArea : public Component {
 public:
  static constexpr std::string_view kTypeName = "ScrollArea";

  Object* content = nullptr;   // a child moved by scrolling; may be empty (nothing scrolls)
  bool horizontal = false;
  bool vertical = true;
  Vec2 contentSize{0.f};       // layout units the content spans; 0: the area's own size
  float wheelStep = 40.f;      // layout units per wheel step

  template <class B>
  static void Describe(B& t) {
    t.Field("content", &ScrollArea::content)
        .Field("horizontal", &ScrollArea::horizontal)
        .Field("vertical", &ScrollArea::vertical)
        .Field("contentSize", &ScrollArea::contentSize)
        .Field("wheelStep", &ScrollArea::wheelStep);
  }

  // How far the content has moved from its rest position, in layout units: x to the left,
  // y upwards, each within [0, contentSize - the area's size].
  Vec2 offset() const { return offset_; }
  // Moves the content by `delta` layout units (a drag upwards scrolls down the list), kept
  // within the range.
  void ScrollBy(Vec2 delta);
  void SetOffset(Vec2 offset);

 private:
  Vec2 MaxOffset() const;
  const Object* restOf_ = nullptr;  // the content rest_ belongs to
  Vec3 rest_{0.f};
  Vec2 offset_{0.f};
};

}  // namespace platform
