// How deep tanks reach into the level's walls: box colliders compared in the ground plane
// (tanks and walls only turn about the vertical), for checks that no tank ends up inside one.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/engine.h"
#include "platform/physics/colliders.h"

namespace tanks::testing {

struct FlatBox {
  glm::vec2 center{0.f};
  glm::vec2 axis[2];  // unit, the box's own x and z in the ground plane
  glm::vec2 half{0.f};
  float bottom = 0.f, top = 0.f;
};

inline FlatBox FlatBoxOf(const platform::BoxCollider& box) {
  const platform::Object& o = box.object();
  const platform::Vec3 scale = o.lossyScale();
  const platform::Quat q = o.rotation();
  const platform::Vec3 c = o.position() + q * (box.center * scale);
  const platform::Vec3 h = glm::abs(box.size * scale) * 0.5f;
  const platform::Vec3 x = q * platform::Vec3(1.f, 0.f, 0.f), z = q * platform::Vec3(0.f, 0.f, 1.f);
  return FlatBox{{c.x, c.z}, {glm::normalize(glm::vec2(x.x, x.z)), glm::normalize(glm::vec2(z.x, z.z))}, {h.x, h.z}, c.y - h.y, c.y + h.y};
}

// The overlap of the two boxes along their least overlapping axis: 0 when they are apart.
inline float Penetration(const FlatBox& a, const FlatBox& b) {
  if (a.top <= b.bottom || b.top <= a.bottom) return 0.f;
  float depth = std::numeric_limits<float>::infinity();
  for (const glm::vec2& n : {a.axis[0], a.axis[1], b.axis[0], b.axis[1]}) {
    const float ra = a.half.x * std::abs(glm::dot(a.axis[0], n)) + a.half.y * std::abs(glm::dot(a.axis[1], n));
    const float rb = b.half.x * std::abs(glm::dot(b.axis[0], n)) + b.half.y * std::abs(glm::dot(b.axis[1], n));
    const float overlap = ra + rb - std::abs(glm::dot(b.center - a.center, n));
    if (overlap <= 0.f) return 0.f;
    depth = std::min(depth, overlap);
  }
  return depth;
}

// The solid boxes of the level: enabled, not triggers, without a rigid body.
inline std::vector<FlatBox> LevelBoxes(platform::World& world) {
  std::vector<platform::BoxCollider*> boxes;
  world.FindComponents(boxes);
  std::vector<FlatBox> out;
  for (const platform::BoxCollider* b : boxes) {
    if (!b->IsActiveAndEnabled() || b->isTrigger || b->object().GetComponent<platform::Rigidbody>()) continue;
    out.push_back(FlatBoxOf(*b));
  }
  return out;
}

// How deep the tank's box reaches into the deepest of `walls` (0: inside none).
inline float DeepestInWalls(const platform::BoxCollider& tank, const std::vector<FlatBox>& walls) {
  const FlatBox t = FlatBoxOf(tank);
  float deepest = 0.f;
  for (const FlatBox& w : walls) deepest = std::max(deepest, Penetration(t, w));
  return deepest;
}

}  // namespace tanks::testing
