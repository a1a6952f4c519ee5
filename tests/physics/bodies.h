// Small body recipes shared by the physics tests: arena walls, tank-like boxes, balls.
#pragma once

#include <glm/gtc/quaternion.hpp>

#include "platform/physics.h"

namespace physics_test {

// Positive degrees turn +Z towards +X, so Yaw(90) sends a forward of (0, 0, 1) to (1, 0, 0).
inline glm::quat Yaw(float degrees) {
  return glm::angleAxis(glm::radians(degrees), glm::vec3(0.0f, 1.0f, 0.0f));
}

inline platform::BodyDesc StaticBox(glm::vec3 position, glm::vec3 halfExtents,
                                    uint32_t layer = platform::kDefaultLayer,
                                    glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
  platform::BodyDesc d;
  d.type = platform::BodyType::Static;
  d.shapes = {platform::ShapeDesc::Box(halfExtents)};
  d.position = position;
  d.rotation = rotation;
  d.layer = layer;
  return d;
}

inline platform::BodyDesc TriggerBox(glm::vec3 position, glm::vec3 halfExtents) {
  platform::BodyDesc d = StaticBox(position, halfExtents);
  d.trigger = true;
  return d;
}

inline platform::BodyDesc Ball(glm::vec3 position, float radius,
                               platform::BodyType type = platform::BodyType::Dynamic) {
  platform::BodyDesc d;
  d.type = type;
  d.shapes = {platform::ShapeDesc::Sphere(radius)};
  d.position = position;
  return d;
}

// A tank-like body: a dynamic box kept upright (yaw only) and on its ground plane.
inline platform::BodyDesc Tank(glm::vec3 position, float yawDegrees = 0.0f) {
  platform::BodyDesc d;
  d.type = platform::BodyType::Dynamic;
  // Half extents, so the box is 1.5 wide, 1.2 high and 2 long; centred at y = 0.65 it clears a
  // floor at y = 0 by 0.05.
  d.shapes = {platform::ShapeDesc::Box({0.75f, 0.6f, 1.0f})};
  d.position = position;
  d.rotation = Yaw(yawDegrees);
  d.mass = 10.0f;
  d.layer = platform::kPlayerLayer;
  d.linearFactor = {1.0f, 0.0f, 1.0f};
  d.angularFactor = {0.0f, 1.0f, 0.0f};
  return d;
}

// Without gravity a free body keeps the straight course a test gives it, so its place after n
// steps follows from its speed.
inline platform::PhysicsSettings NoGravity() {
  platform::PhysicsSettings s;
  s.gravity = glm::vec3(0.0f);
  return s;
}

// 50 steps make one second, so a speed of 5 covers 0.1 units per step.
constexpr float kDt = 0.02f;

}  // namespace physics_test
