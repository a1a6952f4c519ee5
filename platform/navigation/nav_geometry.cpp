// NavGeometry: the level's static triangles handed to the navigation mesh build.
#include <array>
#include <cmath>
#include <string>

#include "platform/log.h"
#include "platform/navigation.h"

namespace platform {

void NavGeometry::AddTriangle(glm::vec3 a, glm::vec3 b, glm::vec3 c, bool isObstacle) {
  const uint32_t base = uint32_t(vertices.size());
  vertices.push_back(a);
  vertices.push_back(b);
  vertices.push_back(c);
  indices.insert(indices.end(), {base, base + 1, base + 2});
  obstacle.push_back(isObstacle ? 1 : 0);
}

void NavGeometry::AddBox(glm::vec3 center, glm::vec3 halfExtents, glm::quat rotation,
                         bool isObstacle) {
  const bool finite = std::isfinite(center.x + center.y + center.z) &&
                      std::isfinite(rotation.w + rotation.x + rotation.y + rotation.z);
  if (!finite || !(halfExtents.x > 0.0f && halfExtents.y > 0.0f && halfExtents.z > 0.0f) ||
      !std::isfinite(halfExtents.x + halfExtents.y + halfExtents.z) ||
      glm::length(rotation) < 1e-6f) {
    LogError("navigation: AddBox: needs a finite centre and rotation and half extents > 0, got "
             "half extents (" + std::to_string(halfExtents.x) + ", " +
             std::to_string(halfExtents.y) + ", " + std::to_string(halfExtents.z) + ")");
    return;
  }
  // Each face as (outward normal n, tangents u, v) with cross(u, v) == n, so the two
  // triangles (p--, p+-, p++) and (p--, p++, p-+) face outwards: Recast reads a top face
  // as walkable only when cross(b - a, c - a) points up.
  struct Face {
    glm::vec3 n, u, v;
  };
  static constexpr std::array<Face, 6> kFaces = {{
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  }};
  const glm::quat q = glm::normalize(rotation);
  const auto corner = [&](const Face& f, float su, float sv) {
    const glm::vec3 local = (f.n + f.u * su + f.v * sv) * halfExtents;
    return center + q * local;
  };
  for (const Face& f : kFaces) {
    const glm::vec3 mm = corner(f, -1, -1), pm = corner(f, 1, -1);
    const glm::vec3 pp = corner(f, 1, 1), mp = corner(f, -1, 1);
    AddTriangle(mm, pm, pp, isObstacle);
    AddTriangle(mm, pp, mp, isObstacle);
  }
}

void NavGeometry::Clear() {
  vertices.clear();
  indices.clear();
  obstacle.clear();
}

}  // namespace platform
