/*
 * Turns pointer and wheel input into calls on widgets. A press is hit-tested against a freshly
 * built layout and kept in a slot, whose mode decides what later moves and the release do: a drag
 * feeds its handler, a click waits for the release, and a click that travels far enough in a
 * scroll area becomes a scroll. Slots and the focus hold object ids, resolved again at each use,
 * because handlers may hide or destroy widgets. Handlers receive layout positions, so the layout
 * must be built before DataFor is called.
 */
#include "platform/ui/pointer_router.h"

#include <algorithm>
#include <memory>

#include "platform/ui/camera.h"
#include "platform/ui/click_handler.h"
#include "platform/ui/drag_handler.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/image.h"
#include "platform/ui/input_field.h"
#include "platform/ui/scroll_area.h"
#include "platform/ui/window.h"

namespace platform {

namespace {

template <class T>
T* Handler(const Object& o) {
  for (const auto& c : o.components()) {
    if (!c->IsActiveAndEnabled()) continue;
    // The handler interfaces are not derived from Component, so only a dynamic cast can cross from
    // one base of the widget to the other.
    if (auto* h = dynamic_cast<T*>(c.get())) return h;
  }
  return nullptr;
}

// The first drag handler of `o` that takes drags now, or null.
DragHandler* Dragger(const Object& o) {
  for (const auto& c : o.components()) {
    if (!c->IsActiveAndEnabled()) continue;
    if (auto* h = dynamic_cast<DragHandler*>(c.get()); h && h->TakesDrags()) return h;
  }
  return nullptr;
}

// A drag handler that refuses drags does not count here, so presses can pass through it.
bool HandlesPointers(const Object& o) { return Dragger(o) || Handler<ClickHandler>(o); }

bool TakesPresses(const Object& o) {
  if (HandlesPointers(o)) return true;
  // Windows and scroll areas stop presses even without an image. An object matching none of these
  // tests is passed over for whatever lies behind it.
  if (Handler<Window>(o) || Handler<ScrollArea>(o)) return true;
  const Image* image = Handler<Image>(o);
  return image && image->raycastTarget;
}

// A round image takes presses only inside its disc (a stick's corners let presses through).
bool InsideShape(const PlacedWidget& w, Vec2 pixels) {
  const Image* image = Handler<Image>(*w.object);
  if (!image || (image->shape != ImageShape::Disc && image->shape != ImageShape::Ring)) return true;
  const Vec2 half = w.pixels.size() * 0.5f;
  // The shorter side decides: a 100 by 60 disc has radius 30, so a press 40 to the side of its
  // centre misses.
  const float radius = std::min(half.x, half.y);
  return radius > 0.f && glm::length(pixels - w.pixels.centre()) <= radius;
}

Object* Live(World& world, ObjectId id) {
  // An empty id, an object no longer found and an inactive one all give null, so callers need a
  // single test.
  Object* o = id ? world.Find(id) : nullptr;
  return o && o->activeInHierarchy() ? o : nullptr;
}

}  // namespace

PointerRouter& PointerRouter::Of(World& world) {
  if (PointerRouter* router = world.Instance<PointerRouter>()) return *router;
  auto* router = static_cast<PointerRouter*>(world.OwnSystem(std::make_unique<PointerRouter>(world)));
  world.ClaimInstance(router, InstancePolicy::FirstWins);
  return *router;
}

Vec2 PointerRouter::viewSize() const {
  // A size set on the router wins, then the main camera's, then a fixed default for worlds without
  // a camera.
  if (viewSize_.x > 0.f && viewSize_.y > 0.f) return viewSize_;
  if (const Camera* cam = Camera::Main(world_)) return cam->screenSize;
  return Vec2(1280.f, 720.f);
}

void PointerRouter::BuildLayout() const { layout_.Build(world_, viewSize()); }

PointerRouter::Hit PointerRouter::HitTest(Vec2 pixels) const {
  BuildLayout();
  const auto& widgets = layout_.widgets();
  // Walks the list backwards so that widgets placed later, which lie on top, are tried first. The
  // clip test keeps parts scrolled out of view from taking presses.
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
    if (!it->pixels.Contains(pixels) || !it->clip.Contains(pixels) || !TakesPresses(*it->object)) continue;
    if (!InsideShape(*it, pixels)) continue;
    Hit hit;
    hit.blocked = true;
    hit.object = it->object;
    // The nearest handler and the nearest scroll area are sought separately up the parents. For an
    // image inside a button inside a scroll area, object is the image, target the button and
    // scroll the area.
    for (Object* o = it->object; o; o = o->parent()) {
      if (!hit.target && HandlesPointers(*o)) hit.target = o;
      if (!hit.scroll && Handler<ScrollArea>(*o)) hit.scroll = o;
    }
    return hit;
  }
  return Hit{};
}

bool PointerRouter::IsOverWidget(Vec2 pixels) const { return HitTest(pixels).blocked; }

PointerRouter::Press* PointerRouter::Find(int64_t pointer) {
  for (Press& p : presses_) {
    // A free slot still holds some pointer id, so `used` must be tested as well.
    if (p.used && p.pointer == pointer) return &p;
  }
  return nullptr;
}

PointerData PointerRouter::DataFor(const Object& widget, Vec2 pixels) const {
  const PlacedWidget* placed = layout_.Find(widget);
  // A widget that left the layout mid-drag (hidden) gets no data; callers check Live first.
  const LayoutFrame frame = placed ? placed->frame : LayoutFrame{};
  return PointerData{frame.ToLayout(pixels), nullptr};
}

bool PointerRouter::PointerDown(int64_t pointerId, Vec2 pixels) {
  // A pointer that went down twice without coming up (a lost event) ends its old press first.
  if (Find(pointerId)) PointerUp(pointerId, pixels);
  const Hit hit = HitTest(pixels);
  InputField* focused = focusedInput();
  // A press anywhere but on the focused field ends its edit, even one that hits no widget.
  if (focused && (!hit.target || hit.target != &focused->object())) Focus(nullptr);
  // An open drop-down list closes on a press anywhere but on itself or its drop-down, and
  // that press goes no further.
  world_.FindComponents(dropdowns_);
  bool closed = false;
  for (Dropdown* dropdown : dropdowns_) {
    Object* list = dropdown->list();
    if (!list) continue;
    // The drop-down itself counts as inside: closing the list here would let the click on release
    // find it closed and open it again.
    const bool inside = hit.object && (hit.object->IsDescendantOf(list) || hit.object == list ||
                                       hit.target == &dropdown->object());
    if (inside) continue;
    dropdown->Hide();
    closed = true;
  }
  // No slot is filled, so the moves and the release of this pointer find no press and do nothing.
  if (closed) return true;
  // False tells the caller that no widget took the press.
  if (!hit.blocked) return false;

  Press* slot = nullptr;
  for (Press& p : presses_) {
    if (!p.used) {
      slot = &p;
      break;
    }
  }
  if (!slot) return true;  // more fingers than tracked: taken, but goes nowhere
  *slot = Press{};
  slot->used = true;
  slot->pointer = pointerId;
  slot->start = slot->last = pixels;
  if (hit.scroll) slot->scroll = hit.scroll->id();
  if (!hit.target) {
    slot->mode = hit.scroll ? Mode::Click : Mode::Free;  // a press on the area itself may scroll
    return true;
  }
  slot->target = hit.target->id();
  if (DragHandler* drag = Dragger(*hit.target)) {
    slot->mode = Mode::Drag;
    const PointerData data = DataFor(*hit.target, pixels);
    drag->OnBeginDrag(data);
    // OnBeginDrag may hide or destroy the widget, so it is looked up again by id instead of
    // reusing the earlier pointer.
    if (Object* still = Live(world_, slot->target)) {
      if (DragHandler* again = Dragger(*still)) again->OnDrag(data);
    }
  } else {
    slot->mode = Mode::Click;
  }
  return true;
}

void PointerRouter::PointerMove(int64_t pointerId, Vec2 pixels) {
  // Only pointer -1 moves the hover, and it does so whether or not it is pressed.
  if (pointerId == -1) {
    const Hit hit = HitTest(pixels);
    hovered_ = hit.target ? hit.target->id() : ObjectId{};
  }
  Press* press = Find(pointerId);
  if (!press) return;
  const Vec2 delta = pixels - press->last;
  // Updated before the mode is looked at, so the delta covers just the step since the previous
  // move.
  press->last = pixels;
  switch (press->mode) {
    case Mode::Drag: {
      Object* target = Live(world_, press->target);
      DragHandler* drag = target ? Dragger(*target) : nullptr;
      if (!drag) return;
      BuildLayout();
      drag->OnDrag(DataFor(*target, pixels));
      return;
    }
    case Mode::Click: {
      // Measured from where the press began, so many small moves add up to the threshold. Without
      // a scroll area the press stays a click however far it travels.
      if (!press->scroll || glm::length(pixels - press->start) < kScrollThreshold) return;
      press->mode = Mode::Scroll;  // the press becomes a scroll; its button is not clicked
      press->target = ObjectId{};
      [[fallthrough]];
    }
    case Mode::Scroll: {
      Object* area = Live(world_, press->scroll);
      ScrollArea* scroll = area ? area->GetComponent<ScrollArea>() : nullptr;
      if (!scroll) return;
      BuildLayout();
      const PlacedWidget* placed = layout_.Find(*area);
      const float scale = placed ? placed->frame.scale : 1.f;
      // Pixels become layout units: at scale 1.5 a move of 30 pixels scrolls by 20.
      scroll->ScrollBy(delta / scale);
      return;
    }
    case Mode::Free:
      return;
  }
}

void PointerRouter::PointerUp(int64_t pointerId, Vec2 pixels) {
  Press* press = Find(pointerId);
  if (!press) return;
  const Press ended = *press;
  *press = Press{};  // freed first: a handler may press again or load a scene
  Object* target = Live(world_, ended.target);
  // Scrolls and presses on bare panels have no target and end here, as does a press whose widget
  // was hidden or destroyed meanwhile.
  if (!target) return;
  if (ended.mode == Mode::Drag) {
    if (DragHandler* drag = Dragger(*target)) {
      BuildLayout();
      const PointerData data = DataFor(*target, pixels);
      drag->OnEndDrag(&data);
    }
    return;
  }
  if (ended.mode != Mode::Click) return;
  // Clicked only when released over the same widget it went down on.
  const Hit hit = HitTest(pixels);
  if (hit.target != target) return;
  // Interactability is asked at the release, so a button disabled during the press is not clicked.
  if (ClickHandler* click = Handler<ClickHandler>(*target); click && click->IsInteractable()) {
    click->OnPointerClick(DataFor(*target, pixels));
  }
}

bool PointerRouter::Scroll(Vec2 pixels, float steps) {
  const Hit hit = HitTest(pixels);
  if (!hit.scroll) return false;
  // Positive steps scroll by a negative y: 2 steps with a wheelStep of 40 give -80.
  if (ScrollArea* area = hit.scroll->GetComponent<ScrollArea>()) area->ScrollBy(Vec2(0.f, -steps * area->wheelStep));
  return true;
}

void PointerRouter::CancelAll() {
  for (Press& press : presses_) {
    if (!press.used) continue;
    // Copied and freed before OnEndDrag, so the handler already finds the press gone. Pending
    // clicks and scrolls are dropped silently.
    const Press ended = press;
    press = Press{};
    if (ended.mode != Mode::Drag) continue;
    if (Object* target = Live(world_, ended.target)) {
      if (DragHandler* drag = Dragger(*target)) drag->OnEndDrag(nullptr);
    }
  }
}

bool PointerRouter::IsPressed(const Object& widget) const {
  for (const Press& p : presses_) {
    // A held click or drag counts wherever the pointer is now; once it has turned into a scroll,
    // the button no longer looks pressed.
    if (p.used && p.mode != Mode::Scroll && p.target == widget.id()) return true;
  }
  return false;
}

InputField* PointerRouter::focusedInput() const {
  // A focused field that is hidden or destroyed reads as no focus, although its id is still
  // stored.
  Object* o = Live(world_, focused_);
  return o ? Handler<InputField>(*o) : nullptr;
}

void PointerRouter::Focus(InputField* field) {
  // Read before focused_ changes, while the event is raised after, so a listener of onEndEdit
  // already sees the new focus. Focusing the same field again raises nothing.
  InputField* previous = focusedInput();
  focused_ = field ? field->object().id() : ObjectId{};
  if (previous && previous != field) previous->onEndEdit.Raise(previous->text);
}

}  // namespace platform
