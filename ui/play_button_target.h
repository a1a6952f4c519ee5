// PlayButtonTarget: what a restart carried across the menu reload presses. The main menu
// controller implements Play() (its Play button's handler); the restart carrier finds the
// menu by this base and never needs the menu's own header.
#pragma once

#include "platform/engine.h"

namespace tanks {

class PlayButtonTarget : public platform::Component {
 public:
  // Starts a match, as pressing the menu's Play button does.
  virtual void Play() = 0;
};

}  // namespace tanks
