// The windowed program's view of the game: the window, and what draws into it each frame.
// Input goes in before the frame, the frame is drawn after it, and a screenshot of the last
// frame is written when asked for.
#pragma once

#include <memory>
#include <string>

#include "app/game_loop.h"
#include "platform/preferences.h"
#include "platform/window.h"

namespace tanks {

class ClientView final : public FrameView, private platform::WindowEventSink {
 public:
  explicit ClientView(const Options& options);
  ~ClientView() override;

  // Opens the window; false (logged) when there is no display or no GL context.
  bool Open();

  void Attach(platform::World& world) override;
  bool BeginFrame(platform::World& world) override;
  void EndFrame(platform::World& world, bool last) override;
  void Detach(platform::World& world) override;

  // True once a requested screenshot was written (the program's exit code depends on it).
  bool screenshotWritten() const { return screenshotWritten_; }

 private:
  const Options& options_;
  platform::PreferenceStore preferences_;
  platform::DesktopWindow window_;
  bool screenshotWritten_ = false;
};

}  // namespace tanks
