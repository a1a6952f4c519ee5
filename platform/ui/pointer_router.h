// PointerRouter: delivers mouse and touch pointers to the widgets of screen-space canvases.
//
// Pixels have the origin at the bottom-left of the view (the model's screen space). The mouse
// is pointer id -1; touch fingers use their own ids; up to kMaxPointers are tracked at once.
// A press goes to the front-most widget under it that takes pointers (see screen_layout.h for
// the order): a DragHandler (a stick) gets OnBeginDrag and OnDrag at once, then OnDrag on
// every move of that pointer wherever it goes, and OnEndDrag when it goes up, so a drag that
// starts on a stick stays with it and two fingers drive two sticks. A ClickHandler (button,
// switch, drop-down, text input) is clicked when the pointer comes up over it again. A press
// inside a ScrollArea that moves far enough scrolls the area instead of clicking. Windows and
// images with `raycastTarget` take a press without doing anything (a disc or ring only inside
// its circle), so it never reaches the battlefield behind a menu; texts and sliders let it
// through. A press outside an open drop-down list closes the list and goes no further.
// Pointer data carries the position in the widget's layout units and no camera.
//
// Ownership: one router per World (PointerRouter::Of), owned by the World. The window feeds
// it events; the widget drawer tells it the view size every frame and reads which widget is
// pressed, hovered or focused. Main thread only. Widgets are held by ObjectId between calls,
// so a widget destroyed mid-drag is simply dropped.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/engine.h"
#include "platform/ui/screen_layout.h"

namespace platform {

class Dropdown;
class InputField;

class PointerRouter final : public WorldSystem {
 public:
  static constexpr int kMaxPointers = 10;
  // Pixels a press inside a scroll area moves before it scrolls rather than clicks.
  static constexpr float kScrollThreshold = 12.f;

  // The World's router, created (and owned by the World) on first use.
  static PointerRouter& Of(World& world);
  explicit PointerRouter(World& world) : world_(world) {}

  // True when a widget took the press (then the game should not treat it as aiming).
  bool PointerDown(int64_t pointerId, Vec2 pixels);
  void PointerMove(int64_t pointerId, Vec2 pixels);
  void PointerUp(int64_t pointerId, Vec2 pixels);
  // Mouse wheel over a scroll area: scrolls it and returns true; `steps` up > 0.
  bool Scroll(Vec2 pixels, float steps);
  // Whether a press at `pixels` would be taken by a widget.
  bool IsOverWidget(Vec2 pixels) const;
  // Ends every press at once (the window lost focus): drags end, nothing is clicked.
  void CancelAll();

  // The view the pixels refer to. Until set, the main camera's screen size (or 1280x720).
  void SetViewSize(Vec2 pixels) { viewSize_ = pixels; }
  Vec2 viewSize() const;

  // --- for drawing
  // A pointer is down on this widget (a button looks pressed).
  bool IsPressed(const Object& widget) const;
  // The mouse is over this widget's press target.
  bool IsHovered(const Object& widget) const { return hovered_ && hovered_ == widget.id(); }
  // The text input that receives typed text, or null.
  InputField* focusedInput() const;
  // Gives typed text to `field` (null: to nobody); the input that loses the focus ends its edit.
  void Focus(InputField* field);

 private:
  enum class Mode { Free, Drag, Click, Scroll };
  struct Press {
    bool used = false;
    int64_t pointer = 0;
    Mode mode = Mode::Free;
    ObjectId target;       // the drag or click handler's object
    ObjectId scroll;       // the scroll area around it, if any
    Vec2 start{0.f};
    Vec2 last{0.f};
  };
  struct Hit {
    Object* object = nullptr;   // the front-most widget under the pointer that takes presses
    Object* target = nullptr;   // nearest object at or above it that handles pointers
    Object* scroll = nullptr;   // nearest scroll area at or above the hit
    bool blocked = false;       // something took the press, perhaps without a handler
  };

  Hit HitTest(Vec2 pixels) const;
  Press* Find(int64_t pointer);
  PointerData DataFor(const Object& widget, Vec2 pixels) const;
  void BuildLayout() const;

  World& world_;
  Vec2 viewSize_{0.f};
  std::array<Press, kMaxPointers> presses_{};
  ObjectId hovered_;
  ObjectId focused_;
  mutable ScreenLayout layout_;
  std::vector<Dropdown*> dropdowns_;  // scratch
};

}  // namespace platform
