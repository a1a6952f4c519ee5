// The look of a particle effect, computed from its settings alone: no state is kept between
// frames, so an effect drawn at the same age with the same seed looks exactly the same.
//
// Short effects (at most half a second: muzzle flashes, hits) throw a spray of sparks along
// the emitter's forward axis; longer ones (explosions) burst into a fireball of tumbling
// cubes that rise, cool from white through the start colour to smoke, and fade. A looping
// effect keeps emitting, each particle reborn once per cycle.
#pragma once

#include <cstdint>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/renderer/instance_data.h"

namespace platform::render {

struct BurstParams {
  glm::vec3 position{0.f};             // emitter world position
  glm::quat rotation{1.f, 0.f, 0.f, 0.f};  // emitter world rotation; sparks fly along its +Z
  float scale = 1.f;                   // emitter's uniform world scale
  float duration = 1.f;                // seconds of one cycle, > 0
  bool looping = false;
  glm::vec4 startColor{1.f};
  uint32_t seed = 0;
  bool smoke = false;  // a column of smoke in the start colour rather than fire
};

// The most particles one effect draws.
inline constexpr int kMaxParticlesPerBurst = 64;

// Number of particles an effect of that duration owns (alive or not).
int BurstParticleCount(float duration);

// Writes the particles alive `age` seconds after the effect started into `out` (room for
// `capacity`) as unit-cube instances; returns how many were written.
int SimulateBurst(const BurstParams& params, float age, InstanceData* out, int capacity);

}  // namespace platform::render
