// Autopilot: drives this device's tank with scripted stick input, for headless clients in
// soak tests and demos. The left stick sweeps slowly round (the tank drives in wide curves);
// the right stick aims at the nearest live enemy tank, walls or not (or sweeps round when
// there is none), and fires whenever the tank may. Only the sticks are
// touched, so everything behind them runs as for a player.
#pragma once

#include <vector>

#include "platform/engine.h"

namespace tanks {

class Player;

class Autopilot : public platform::Component {
 public:
  void Update() override;

 private:
  // The nearest live tank of another team, or null.
  const Player* NearestEnemy(const Player& me);
  double t_ = 0.0;
  std::vector<Player*> tanks_;  // reused every frame
};

}  // namespace tanks
