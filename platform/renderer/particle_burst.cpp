#include "platform/renderer/particle_burst.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace platform::render {
namespace {

// A well-mixed hash of (seed, particle, channel) mapped to [0, 1).
float Random01(uint32_t seed, uint32_t particle, uint32_t channel) {
  uint32_t h = seed * 0x9E3779B1u ^ (particle + 0x7F4A7C15u) * 0x85EBCA77u ^ (channel + 1u) * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return static_cast<float>(h >> 8) * (1.f / 16777216.f);
}

constexpr float kSparkMaxDuration = 0.5f;

glm::vec3 Lerp(const glm::vec3& a, const glm::vec3& b, float t) { return a + (b - a) * t; }

float Smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
  return t * t * (3.f - 2.f * t);
}

struct Look {
  glm::vec4 color;
  float glow;  // 1: shines in its own colour, 0: lit like any surface
};

// Colour over a particle's life t in [0, 1]: white-hot, then flames in the start colour (a
// tinted effect burns in its tint, a pale one burns orange), then, for bursts, dark smoke
// that no longer glows and fades away. Hues are never blended with each other, which would
// turn blue and orange into pink.
Look LifeLook(const glm::vec4& start, float t, bool spark) {
  const glm::vec3 base(start);
  const float pale = std::min(base.r, std::min(base.g, base.b));
  const glm::vec3 flame = Lerp(base, glm::vec3(1.f, 0.42f, 0.06f), pale);
  const glm::vec3 hot(1.f, 0.93f, 0.72f);
  const glm::vec3 smoke(0.13f, 0.12f, 0.12f);
  glm::vec3 c = Lerp(hot, flame, Smooth(0.f, spark ? 0.5f : 0.3f, t));
  float glow = 1.f;
  if (!spark) {
    const float s = Smooth(0.4f, 0.75f, t);
    c = Lerp(c, smoke, s);
    glow = 1.f - s;
  }
  const float fade = spark ? 1.f - t * t : 1.f - Smooth(0.6f, 1.f, t);
  return {{c, start.a * fade}, glow};
}

}  // namespace

int BurstParticleCount(float duration) {
  if (duration <= kSparkMaxDuration) return 14;
  return std::clamp(static_cast<int>(18.f + 20.f * duration), 18, kMaxParticlesPerBurst);
}

int SimulateBurst(const BurstParams& p, float age, InstanceData* out, int capacity) {
  if (!(p.duration > 0.f) || age < 0.f) return 0;
  const bool spark = p.duration <= kSparkMaxDuration;
  const int count = BurstParticleCount(p.duration);
  const glm::mat3 basis = glm::mat3_cast(p.rotation);
  // Bigger effects throw further; the spread grows with the square root of their length.
  const float reach = spark ? 1.f : std::sqrt(p.duration / 1.5f);
  int written = 0;
  for (int i = 0; i < count && written < capacity; ++i) {
    const uint32_t n = static_cast<uint32_t>(i);
    float birth, t, lifetime;
    if (p.looping) {
      birth = p.duration * static_cast<float>(i) / static_cast<float>(count);
      lifetime = p.duration * (0.6f + 0.4f * Random01(p.seed, n, 0));
      if (age < birth) continue;
      t = std::fmod(age - birth, p.duration);
    } else {
      // Nearly all are thrown at once; each is gone by the end of the cycle.
      birth = i == 0 ? 0.f : p.duration * 0.05f * Random01(p.seed, n, 1);
      lifetime = (p.duration - birth) * (spark ? 0.55f + 0.45f * Random01(p.seed, n, 0)
                                                 : 0.6f + 0.4f * Random01(p.seed, n, 0));
      t = age - birth;
      if (t < 0.f) continue;
    }
    if (i == 0 && !p.smoke) lifetime = p.duration * (spark ? 0.3f : 0.45f);  // the core flashes and is gone
    if (t >= lifetime) continue;
    const float life = t / lifetime;

    if (p.smoke) {
      // A puff rises from the emitter, drifts a little, swells and thins out.
      const float u = Random01(p.seed, n, 2), v = Random01(p.seed, n, 3);
      const glm::vec3 drift((u - 0.5f) * 1.2f * life, 0.3f + 2.6f * life, (v - 0.5f) * 1.2f * life);
      const float size = (0.5f + 0.4f * Random01(p.seed, n, 5)) * (0.7f + 1.6f * life) * p.scale;
      InstanceData& d = out[written++];
      d.model = glm::scale(glm::rotate(glm::translate(glm::mat4(1.f), p.position + drift * p.scale),
                                       6.2831853f * Random01(p.seed, n, 8) + t * 0.8f, glm::vec3(0.3f, 1.f, 0.2f)),
                           glm::vec3(size));
      d.color = {glm::vec3(p.startColor), p.startColor.a * (1.f - life) * Smooth(0.f, 0.15f, life)};
      SetGlow(d, 0.f);
      continue;
    }

    if (i == 0) {
      // The core: a bright flash (sparks) or a fireball (bursts) that swells and dies in place.
      const float swell = spark ? 1.f : 0.6f + 0.4f * Smooth(0.f, 0.3f, life);
      const float size = (spark ? 0.55f : 1.7f * reach) * swell * (1.f - life * life) * p.scale;
      const glm::vec3 lift(0.f, spark ? 0.f : 0.35f * reach * p.scale, 0.f);
      InstanceData& core = out[written++];
      core.model = glm::scale(glm::rotate(glm::translate(glm::mat4(1.f), p.position + lift), 0.6f + t * 1.5f,
                                          glm::vec3(0.3f, 1.f, 0.2f)),
                              glm::vec3(size));
      const Look look = LifeLook(p.startColor, spark ? life * 0.6f : life * 0.35f, spark);
      core.color = {glm::vec3(look.color), p.startColor.a * (1.f - life * life)};
      SetGlow(core, 1.f);
      continue;
    }

    // Launch direction: a cone around forward for sparks, an upward-leaning sphere otherwise.
    const float u = Random01(p.seed, n, 2), v = Random01(p.seed, n, 3);
    const float azimuth = 6.2831853f * u;
    glm::vec3 dir;
    float speed;
    if (spark) {
      const float cone = 0.45f * std::sqrt(v);
      dir = glm::normalize(glm::vec3(std::cos(azimuth) * cone, std::sin(azimuth) * cone, 1.f));
      speed = 5.f + 5.f * Random01(p.seed, n, 4);
    } else {
      const float y = 0.15f + 0.85f * v;
      const float r = std::sqrt(std::max(0.f, 1.f - y * y));
      dir = glm::vec3(std::cos(azimuth) * r, y, std::sin(azimuth) * r);
      speed = (2.f + 6.f * Random01(p.seed, n, 4)) * reach;
    }
    const glm::vec3 worldDir = spark ? basis * dir : dir;
    // Air drag slows each particle: distance = v * (1 - e^(-k t)) / k.
    const float drag = spark ? 4.f : 2.2f;
    const float travelled = speed * (1.f - std::exp(-drag * t)) / drag;
    const float rise = spark ? -2.f * t * t : 0.8f * t * reach;  // sparks fall, smoke rises
    const glm::vec3 pos = p.position + (worldDir * travelled + glm::vec3(0.f, rise, 0.f)) * p.scale;

    float size;
    if (spark) {
      size = 0.22f * (1.f - life) + 0.04f;
    } else {
      const float grow = 0.35f + 0.65f * Smooth(0.f, 0.25f, life);
      size = (0.45f + 0.6f * Random01(p.seed, n, 5)) * reach * grow * (1.f - 0.6f * life);
    }
    size *= p.scale;

    const glm::vec3 axis = glm::normalize(glm::vec3(Random01(p.seed, n, 6) - 0.5f, 0.5f, Random01(p.seed, n, 7) - 0.5f));
    const float spin = 6.2831853f * Random01(p.seed, n, 8) + t * (spark ? 10.f : 2.5f);
    InstanceData& d = out[written++];
    d.model = glm::scale(glm::rotate(glm::translate(glm::mat4(1.f), pos), spin, axis), glm::vec3(size));
    const Look look = LifeLook(p.startColor, life, spark);
    d.color = look.color;
    SetGlow(d, look.glow);
  }
  return written;
}

}  // namespace platform::render
