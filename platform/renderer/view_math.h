// The one place where the world's left-handed, Y-up axes meet OpenGL's clip space.
//
// The world (X right, Y up, Z forward) and a camera's view space (X right, Y up, Z ahead) are
// both left-handed, and so is OpenGL's normalised device space (X right, Y up, Z into the
// screen). The projections here are therefore the left-handed ones with a -1..1 depth range
// (valid for desktop GL and GLES alike), and nothing else in the renderer flips an axis. A
// triangle whose corners a, b, c give cross(b - a, c - a) pointing at the viewer appears
// clockwise on screen, so the renderer culls with clockwise front faces.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace platform::render {

// World to view space of a camera at `position` turned by `rotation`.
glm::mat4 ViewMatrix(const glm::vec3& position, const glm::quat& rotation);

// View space to clip space. fovY in degrees (0, 180); aspect = width / height; 0 < zNear < zFar.
glm::mat4 PerspectiveMatrix(float fovYDegrees, float aspect, float zNear, float zFar);

// World to the shadow map's clip space for sunlight travelling along `sunDirection`, covering
// a square of 2 * halfExtent world units around `focus` and `depthRange` units along the
// light. The square is moved in whole texels of a `texels`-wide map, so shadows do not
// shimmer while the camera glides.
glm::mat4 SunMatrix(const glm::vec3& sunDirection, const glm::vec3& focus, float halfExtent,
                    float depthRange, int texels);

// The six planes of a clip-space volume, for throwing away what cannot appear in it.
struct Frustum {
  glm::vec4 planes[6];  // xyz: normal pointing inside (not normalised), w: offset
  // From a world-to-clip matrix (perspective or orthographic).
  static Frustum FromMatrix(const glm::mat4& worldToClip);
  // False only when the sphere lies wholly outside.
  bool Overlaps(const glm::vec3& center, float radius) const;
};

// The point where the camera's line of sight meets the plane y = groundY, or the point
// `fallback` units ahead when it looks level or up.
glm::vec3 GroundFocus(const glm::vec3& position, const glm::vec3& forward, float groundY, float fallback);

}  // namespace platform::render
