/*
 * Answers whether a sphere and one box, sphere or capsule share at least a point, by comparing
 * squared distances in the shape's frame so no square root is needed.
 */
#include "platform/physics/overlap.h"

#include <algorithm>

namespace platform::physics_detail {

bool SphereTouches(glm::vec3 center, float radius, const QueryShape& shape,
                   glm::vec3 bodyPosition, glm::quat bodyRotation) {
  const glm::quat rotation = bodyRotation * shape.rotation;
  const glm::vec3 shapeCenter = bodyPosition + bodyRotation * shape.offset;
  // The sphere's centre in the shape's own frame, where every shape is axis-aligned.
  const glm::vec3 local = glm::conjugate(rotation) * (center - shapeCenter);
  switch (shape.type) {
    case ShapeType::Box: {
      // A centre inside the box clamps to itself, so d is zero and even radius 0 touches.
      const glm::vec3 closest = glm::clamp(local, -shape.halfExtents, shape.halfExtents);
      const glm::vec3 d = local - closest;
      return glm::dot(d, d) <= radius * radius;
    }
    case ShapeType::Sphere: {
      const float reach = radius + shape.radius;
      return glm::dot(local, local) <= reach * reach;
    }
    case ShapeType::Capsule: {
      // With halfSegment 0.5, local.y 1.2 clamps to 0.5, leaving 0.7; radii 0.5 and 0.25 reach
      // 0.75, so they touch.
      const float y = std::clamp(local.y, -shape.halfSegment, shape.halfSegment);
      const glm::vec3 d = local - glm::vec3(0.0f, y, 0.0f);
      const float reach = radius + shape.radius;
      return glm::dot(d, d) <= reach * reach;
    }
  }
  return false;
}

}  // namespace platform::physics_detail
