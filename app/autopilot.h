// Autopilot: drives this device's tank with scripted stick input, for headless clients in
// soak tests and demos. The left stick sweeps slowly round (the tank drives in wide curves),
// the right stick turns faster and fires whenever the tank may. Only the sticks are touched,
// so everything behind them runs as for a player.
#pragma once

#include "platform/engine.h"

namespace tanks {

class Autopilot : public platform::Component {
 public:
  void Update() override;

 private:
  double t_ = 0.0;
};

}  // namespace tanks
