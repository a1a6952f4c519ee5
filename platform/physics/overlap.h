// Exact sphere-against-shape overlap tests behind PhysicsWorld::OverlapSphere.
//
// Internal to tanks_physics. Bullet only narrows the candidates (broadphase boxes); these
// few lines decide the actual touch, which is far cheaper than a Bullet contact test with a
// temporary object. Pure functions on GLM values, thread-safe, no allocation.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/physics.h"

namespace platform::physics_detail {

// One shape as the overlap test sees it, in the body's frame.
struct QueryShape {
  ShapeType type = ShapeType::Box;
  glm::vec3 halfExtents{0.0f};  // Box
  float radius = 0.0f;          // Sphere, Capsule
  float halfSegment = 0.0f;     // Capsule: half the distance between the two cap centres
  glm::vec3 offset{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// True when a sphere (world centre, radius) touches `shape` of a body at the given pose.
bool SphereTouches(glm::vec3 center, float radius, const QueryShape& shape,
                   glm::vec3 bodyPosition, glm::quat bodyRotation);

}  // namespace platform::physics_detail
