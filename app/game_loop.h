// The game loop shared by both programs: `tanks-headless` runs it with no view, `tanks` with
// its window as the view. Everything the game does happens here; the view only feeds input
// before a frame and draws after it.
#pragma once

#include "app/options.h"
#include "platform/engine.h"
#include "platform/preferences.h"

namespace tanks {

// What a windowed program adds around each frame. Called on the main thread.
class FrameView {
 public:
  virtual ~FrameView() = default;
  // Once, after the first scene is loaded and before the first frame.
  virtual void Attach(platform::World& world) {}
  // Before the frame: feeds input. Returns false when the player closed the window.
  virtual bool BeginFrame(platform::World& world) = 0;
  // After the frame: draws it and shows it. `last` is true for the final frame of a run
  // limited by --frames (a screenshot is taken from it).
  virtual void EndFrame(platform::World& world, bool last) = 0;
  // True when presenting already paces the loop (vsync), so the loop does not sleep.
  virtual bool pacesItself() const { return false; }
  // The view's preference store, which the game then uses too; null: the game opens its own.
  virtual platform::PreferenceStore* preferences() { return nullptr; }
  // Once, after the last frame, while the World still exists.
  virtual void Detach(platform::World& world) {}
};

// Loads the content, the first scene and the network role the options ask for, then runs
// frames until --frames is reached, the process is interrupted or the view closes.
// Returns the process exit code.
int RunGame(const Options& options, FrameView* view);

// Makes SIGINT and SIGTERM end the loop after the current frame.
void StopOnSignals();

}  // namespace tanks
