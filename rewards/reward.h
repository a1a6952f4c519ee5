// Reward: one prize the timers offer: what it is (`unit`), how much (`reward`; below 1 no
// amount is shown) and its picture (the colour our widget model draws it in).
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine.h"

namespace tanks {

struct Reward {
  std::string unit;
  int32_t reward = 0;
  platform::Color sprite{1.f};

  template <class B>
  static void Describe(B& t) {
    t.Field("unit", &Reward::unit).Field("reward", &Reward::reward).Field("sprite", &Reward::sprite);
  }

  // The amount with its unit as a player reads it: "1 Medal", "5 Medals" (the unit is named
  // in the plural; one of it drops the final "s").
  std::string AmountText() const {
    std::string name = unit;
    if (reward == 1 && name.size() > 1 && name.back() == 's') name.pop_back();
    return std::to_string(reward) + " " + name;
  }
};

}  // namespace tanks
