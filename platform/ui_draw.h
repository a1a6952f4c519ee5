// WidgetDrawer: draws the retained widget model (platform/ui.h) over the 3D view each frame,
// with Dear ImGui as the drawing tool. The model stays the truth: nothing here keeps widget
// state, and no ImGui widget takes input; pointers reach widgets through the PointerRouter.
// Ownership: the windowed program owns one drawer for its window; linked only there and in
// the drawing tests (the headless build has no ImGui).
// Call order (main thread only, with the window's GL context current):
//   Init once after the GL context exists -> each frame: HandleEvent for every SDL event,
//   then Draw after the scene was rendered, before the swap -> Shutdown before the context
//   goes. It holds no pointer to objects between calls; it remembers the World of the last
//   Draw for HandleEvent, so that World must outlive the drawer (or the next Draw).
// Cost: the screen-space widgets are kept in a texture of the view's size and drawn again
//   only in frames where they change (ui_draw/hud_layer.h); world-space ones every frame.
//   This header pulls in neither SDL nor ImGui.
#pragma once

#include <memory>

namespace platform {

class World;
class Camera;

}  // namespace platform

struct SDL_Window;
union SDL_Event;

namespace platform {

class WidgetDrawer {
 public:
  WidgetDrawer();
  ~WidgetDrawer();
  WidgetDrawer(const WidgetDrawer&) = delete;
  WidgetDrawer& operator=(const WidgetDrawer&) = delete;

  // Needs the window's OpenGL 3.3 core or OpenGL ES 3.0 context current. False (and logged)
  // when ImGui's renderer cannot start; Draw then does nothing.
  bool Init(SDL_Window* window, void* glContext);
  // Typed text, Backspace and Enter go to the focused text input; other events are ignored.
  void HandleEvent(const SDL_Event& event);
  // Draws into the current framebuffer of `pixelWidth` x `pixelHeight`: every active widget
  // of every screen-space canvas, laid out against its reference resolution, in canvas order;
  // beneath those, world-space widgets (name labels with their health and shield bars)
  // projected through `camera` (null skips them), far ones first, at a size on screen that
  // is constant near the camera and shrinks to about half far away (times their object's
  // scale), so they stay readable without crowding. The world
  // widgets of one parent stack as a column standing on the lowest one's projection, so a
  // tank's name and bars never overlap; bars at their minimum are left out. Texts honour the
  // colour markup; a text whose Animation just played pulses. Also tells the World's
  // PointerRouter the view size.
  void Draw(World& world, const Camera* camera, int pixelWidth, int pixelHeight);
  // True while a text input has the focus: keys are typing, not driving.
  bool wantsTextInput() const;
  void Shutdown();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
