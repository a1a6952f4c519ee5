// The windowed program's view of the game: the window, the scene renderer, the widget drawer
// and the sound device. Input goes in before the frame (keys to Input, presses to the widgets first), the
// frame is drawn after it, and a screenshot of the last frame is written when asked for.
// A renderer that cannot start leaves a plain clear colour behind the widgets, so the game
// stays playable and says why in the log; with no sound device the game plays silently.
#pragma once

#include <memory>

#include "app/game_loop.h"
#include "platform/audio/openal_output.h"
#include "platform/preferences.h"
#include "platform/renderer.h"
#include "platform/ui_draw.h"
#include "platform/window.h"

namespace tanks {

class ClientView final : public FrameView, private platform::WindowEventSink {
 public:
  explicit ClientView(const Options& options);
  ~ClientView() override;

  // Opens the window and starts the drawing; false (logged) when there is no window or GL.
  bool Open();

  void Attach(platform::World& world) override;
  bool BeginFrame(platform::World& world) override;
  void EndFrame(platform::World& world, bool last) override;
  void Detach(platform::World& world) override;
  platform::PreferenceStore* preferences() override { return &preferences_; }

  // True once a requested screenshot was written (the program's exit code depends on it).
  bool screenshotWritten() const { return screenshotWritten_; }

 private:
  // --- WindowEventSink: what the window hands to the widgets
  void OnEvent(const SDL_Event& event) override;
  bool PointerDown(int64_t pointerId, platform::Vec2 pixels) override;
  void PointerMove(int64_t pointerId, platform::Vec2 pixels) override;
  void PointerUp(int64_t pointerId, platform::Vec2 pixels) override;
  bool Scroll(platform::Vec2 pixels, float steps) override;
  void CancelPointers() override;
  bool WantsTextInput() const override;

  void Shutdown();
  // F12: the frame just drawn, into the player's screenshots folder.
  void SaveScreenshot();

  const Options& options_;
  platform::PreferenceStore preferences_;
  platform::DesktopWindow window_;
  platform::SceneRenderer renderer_;
  platform::WidgetDrawer widgets_;
  std::unique_ptr<platform::OpenAlOutput> sound_;
  bool rendererReady_ = false;
  bool widgetsReady_ = false;
  platform::World* world_ = nullptr;  // between Attach and Detach
  bool screenshotWritten_ = false;
};

}  // namespace tanks
