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
};

}  // namespace tanks
