// Scripted match events for demos and screenshots: after a given time of play the local tank
// is destroyed by its own shell, or its team reaches the winning score. They run on a hosting
// device only and go through the same calls as a real hit and a real score, so every device
// shows exactly what a real death or win shows.
#pragma once

#include "platform/engine.h"

namespace tanks {

class ScriptedEvents : public platform::Component {
 public:
  double dieAfter = -1.0;  // seconds of play before the local tank dies; < 0: never
  double winAfter = -1.0;  // seconds of play before the local tank's team wins; < 0: never

  void Update() override;

 private:
  double played_ = 0.0;
  bool died_ = false;
  bool won_ = false;
};

}  // namespace tanks
