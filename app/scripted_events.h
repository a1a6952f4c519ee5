// Scripted match events for demos and screenshots: after a given time of play the local tank
// is destroyed by its own shell, or its team reaches the winning score. They run on a hosting
// device only and go through the same calls as a real hit and a real score, so every device
// shows exactly what a real death or win shows. For pictures, the HUD can also open its
// scoreboard or its leave question, or three tank models can stand in a row before the camera.
#pragma once

#include <string>

#include "platform/engine.h"

namespace tanks {

class ScriptedEvents : public platform::Component {
 public:
  double dieAfter = -1.0;  // seconds of play before the local tank dies; < 0: never
  double winAfter = -1.0;  // seconds of play before the local tank's team wins; < 0: never
  // "scores", "leave" or "lineup", after a second of play; empty: nothing.
  std::string show;

  void Update() override;

 private:
  double played_ = 0.0;
  bool died_ = false;
  bool won_ = false;
  bool shown_ = false;
};

}  // namespace tanks
