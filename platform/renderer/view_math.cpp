/*
 * Builds the world-to-view and clip matrices for a camera and for the sun, and tests spheres
 * against the volume such a matrix encloses. GroundFocus finds a point on or towards the ground
 * that can serve as SunMatrix's focus. Frustum::FromMatrix needs the full projection times view
 * product, which SunMatrix returns ready made.
 */
#include "platform/renderer/view_math.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace platform::render {

glm::mat4 ViewMatrix(const glm::vec3& position, const glm::quat& rotation) {
  const glm::mat4 pose = glm::translate(glm::mat4(1.f), position) * glm::mat4_cast(rotation);
  return glm::inverse(pose);
}

glm::mat4 PerspectiveMatrix(float fovYDegrees, float aspect, float zNear, float zFar) {
  return glm::perspectiveLH_NO(glm::radians(fovYDegrees), aspect, zNear, zFar);
}

glm::mat4 SunMatrix(const glm::vec3& sunDirection, const glm::vec3& focus, float halfExtent,
                    float depthRange, int texels) {
  glm::vec3 dir = glm::length(sunDirection) > 1e-6f ? glm::normalize(sunDirection) : glm::vec3(0, -1, 0);
  // Within about 8 degrees of vertical, Y is too nearly parallel to the light for lookAt's cross
  // product, so Z takes over as up.
  const glm::vec3 up = std::fabs(dir.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
  const glm::vec3 eye = focus - dir * (depthRange * 0.5f);
  glm::mat4 view = glm::lookAtLH(eye, focus, up);
  // Snap the square to the texel grid: only whole-texel moves of the light's window.
  const float texel = 2.f * halfExtent / static_cast<float>(texels > 0 ? texels : 1);
  // The world origin stands in for the whole grid: with a texel of 0.5, x = 3.2 rounds to 3.0 and
  // the view shifts by -0.2.
  const glm::vec4 origin = view * glm::vec4(0.f, 0.f, 0.f, 1.f);
  const glm::vec2 snapped(std::round(origin.x / texel) * texel, std::round(origin.y / texel) * texel);
  view = glm::translate(glm::mat4(1.f), glm::vec3(snapped.x - origin.x, snapped.y - origin.y, 0.f)) * view;
  const glm::mat4 proj = glm::orthoLH_NO(-halfExtent, halfExtent, -halfExtent, halfExtent, 0.f, depthRange);
  return proj * view;
}

Frustum Frustum::FromMatrix(const glm::mat4& m) {
  const auto Row = [&](int i) { return glm::vec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
  Frustum f;
  for (int axis = 0; axis < 3; ++axis) {
    // A point is inside when -w <= x <= w, which gives row 3 + row 0 >= 0 and row 3 - row 0 >= 0.
    f.planes[axis * 2] = Row(3) + Row(axis);
    f.planes[axis * 2 + 1] = Row(3) - Row(axis);
  }
  return f;
}

bool Frustum::Overlaps(const glm::vec3& center, float radius) const {
  for (const glm::vec4& p : planes) {
    // The normals are not unit length, so the radius is scaled to match. A sphere just outside a
    // corner can still pass.
    if (glm::dot(glm::vec3(p), center) + p.w < -radius * glm::length(glm::vec3(p))) return false;
  }
  return true;
}

glm::vec3 GroundFocus(const glm::vec3& position, const glm::vec3& forward, float groundY, float fallback) {
  if (forward.y < -0.05f) {
    // From y = 10 with forward.y = -0.5 and ground at 0, t is 20; a camera below the ground gets a
    // negative t and takes the fallback.
    const float t = (groundY - position.y) / forward.y;
    if (t > 0.f) return position + forward * std::min(t, fallback * 4.f);
  }
  glm::vec3 p = position + forward * fallback;
  p.y = groundY;
  return p;
}

}  // namespace platform::render
