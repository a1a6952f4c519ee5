// Keyboard and mouse state of the current frame, as data: the desktop window writes it once per
// frame before the World runs, game code and tests read it (tests and scripted runs may also
// write it). Nothing here links a windowing library, so headless runs simply see no keys.
//
// Screen positions are pixels with the origin at the bottom-left corner of the view, X right,
// Y up (the widget model's screen space). "Down this frame" edges last exactly one frame: the
// writer calls BeginFrame before feeding the new frame's events.
// Ownership: one Input service per World, created and owned by the World on first use.
// Threading: main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "platform/engine.h"

namespace platform {

// The keys the game reads. Letters and digits cover desktop controls; the rest are named.
enum class Key : int32_t {
  Unknown = 0,
  W, A, S, D, Q, E, R, F,
  Up, Down, Left, Right,
  Space, Enter, Escape, Tab, LeftShift,
  F1, F2, F3, F11, F12,
  Count
};

enum class MouseButton : int32_t { Left = 0, Right = 1, Middle = 2, Count = 3 };

class Input final : public WorldSystem {
 public:
  // The World's input state, created (and owned by the World) on first use.
  static Input& Of(World& world);

  // --- reading
  bool GetKey(Key key) const { return keys_[Index(key)]; }            // held now
  bool GetKeyDown(Key key) const { return pressed_[Index(key)]; }     // went down this frame
  bool GetKeyUp(Key key) const { return released_[Index(key)]; }      // went up this frame
  bool GetMouseButton(MouseButton b) const { return buttons_[Index(b)]; }
  bool GetMouseButtonDown(MouseButton b) const { return buttonsPressed_[Index(b)]; }
  Vec2 mousePosition() const { return mousePosition_; }  // pixels, bottom-left origin
  bool hasMouse() const { return hasMouse_; }            // a mouse position was ever given
  float scrollDelta() const { return scroll_; }          // wheel steps this frame, up > 0

  // --- writing (the window, once per frame; or tests)
  // Clears this frame's edges and scroll; held keys and buttons stay held.
  void BeginFrame();
  // A key going down or up; repeats of the same state change nothing.
  void SetKey(Key key, bool down);
  void SetMouseButton(MouseButton button, bool down);
  void SetMousePosition(Vec2 pixels);
  void AddScroll(float steps) { scroll_ += steps; }
  // Lets every key and button go (the window lost focus): each held one reports its up edge.
  void ReleaseAll();
  // A finger touched or moved on the screen this frame (touch play, as opposed to a mouse).
  void NoteTouch() { touched_ = true; }
  bool touchedThisFrame() const { return touched_; }

 private:
  static constexpr size_t kKeys = static_cast<size_t>(Key::Count);
  static constexpr size_t kButtons = static_cast<size_t>(MouseButton::Count);
  static size_t Index(Key key) {
    const auto i = static_cast<size_t>(key);
    return i < kKeys ? i : 0;
  }
  static size_t Index(MouseButton b) {
    const auto i = static_cast<size_t>(b);
    return i < kButtons ? i : 0;
  }

  std::array<bool, kKeys> keys_{}, pressed_{}, released_{};
  std::array<bool, kButtons> buttons_{}, buttonsPressed_{};
  Vec2 mousePosition_{0.f};
  bool hasMouse_ = false;
  float scroll_ = 0.f;
  bool touched_ = false;
};

}  // namespace platform
