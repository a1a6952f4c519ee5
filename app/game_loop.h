// The game loop shared by both programs: `tanks-headless` runs it with no view, `tanks` with
// its window as the view. Everything the game does happens here; the view only feeds input
// before a frame and draws after it.
#pragma once

#include <memory>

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

// One run of the game, frame by frame: what RunGame loops over, and what the page's main loop
// (one frame per animation frame of the browser) steps.
class GameSession {
 public:
  // Loads the content, the first scene and the network role the options ask for. Returns
  // null with `exitCode` set when the run is already over (it failed, or it was a whole
  // headless offline match); otherwise the session, ready for its first frame.
  static std::unique_ptr<GameSession> Open(const Options& options, FrameView* view, int& exitCode);
  ~GameSession();

  // One frame: the view's input, the World's frame and the view's drawing. False when the
  // run has ended (--frames reached, the view closed, a scripted run finished, a signal).
  bool Step();
  // After the last Step: the closing log line and figures; returns the process exit code.
  int Close();

  platform::World& world();
  // The fixed length of a frame the options ask for (1 / --fps), seconds.
  double frameSeconds() const;
  // Wall time of the last frame's World::RunFrame and of its drawing, milliseconds.
  double lastFrameMs() const;
  double lastDrawMs() const;

  struct State;

 private:
  explicit GameSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Loads the content, the first scene and the network role the options ask for, then runs
// frames until --frames is reached, the process is interrupted or the view closes.
// Returns the process exit code.
int RunGame(const Options& options, FrameView* view);

// Makes SIGINT and SIGTERM end the loop after the current frame.
void StopOnSignals();

}  // namespace tanks
