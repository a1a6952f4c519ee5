// Application: requests that reach beyond the World, as data. Game code asks to quit; the
// desktop window reads the request after each frame and closes the program; headless runs
// and tests may read it or ignore it. One per World (Application::Of), owned by the World.
// Main thread only.
#pragma once

#include "platform/engine.h"

namespace platform {

class Application final : public WorldSystem {
 public:
  static Application& Of(World& world);

  void Quit() { quitRequested_ = true; }
  bool quitRequested() const { return quitRequested_; }

 private:
  bool quitRequested_ = false;
};

}  // namespace platform
