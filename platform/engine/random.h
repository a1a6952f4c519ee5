// A seedable source of random numbers for game rules.
//
// Each World owns one; tests seed it to make a run repeatable. The sequence depends only on
// the seed (our own conversions on top of std::mt19937, so every platform draws the same
// values). Not thread-safe: use it from the main thread.
#pragma once

#include <cstdint>
#include <random>

#include "platform/engine/math.h"

namespace platform {

class Random {
 public:
  explicit Random(uint32_t seed = 5489u) : engine_(seed) {}

  void Seed(uint32_t seed) { engine_.seed(seed); }

  // Uniform float in [min, max], both ends included.
  float Range(float min, float max);
  // Uniform integer in [min, max): max excluded. Returns min when max <= min.
  int Range(int min, int max);
  // Uniform in [0, 1].
  float Value();
  // Uniform point inside the unit circle (length <= 1).
  Vec2 InsideUnitCircle();
  // Raw 32 random bits.
  uint32_t Bits() { return static_cast<uint32_t>(engine_()); }

 private:
  std::mt19937 engine_;
};

}  // namespace platform
