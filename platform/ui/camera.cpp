/*
 * Converts between screen pixels and world space with a perspective projection built from the
 * object's position and rotation, the vertical field of view and the pixel size. The ray and the
 * projection use the same half-angle tangent and aspect ratio, so they undo each other. A zero or
 * negative screen side counts as 1 pixel, which keeps the divisions finite.
 */
#include "platform/ui/camera.h"

#include <cmath>
#include <vector>

namespace platform {

Camera* Camera::Main(const World& world) {
  std::vector<Camera*> cameras;
  world.FindComponents(cameras);
  for (Camera* cam : cameras) {
    if (cam->IsActiveAndEnabled()) return cam;
  }
  return nullptr;
}

void Camera::ScreenPointToRay(Vec2 screenPoint, Vec3& origin, Vec3& direction) const {
  const Object& o = object();
  origin = o.position();
  const float width = screenSize.x > 0.f ? screenSize.x : 1.f;
  const float height = screenSize.y > 0.f ? screenSize.y : 1.f;
  const float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
  // Left-handed view space: +Z ahead, X right, Y up, the screen centre on the axis.
  const Vec3 local((2.f * screenPoint.x / width - 1.f) * tanHalf * (width / height),
                   (2.f * screenPoint.y / height - 1.f) * tanHalf, 1.f);
  direction = glm::normalize(o.rotation() * local);
}

}  // namespace platform

namespace platform {

bool Camera::WorldToScreenPoint(const Vec3& worldPoint, Vec2& screenPoint, float& depth) const {
  const Object& o = object();
  const Vec3 local = glm::inverse(o.rotation()) * (worldPoint - o.position());
  // Tested before the divisions by local.z: a point behind the camera would otherwise come out
  // mirrored on the screen.
  if (local.z < 0.01f) return false;
  const float width = screenSize.x > 0.f ? screenSize.x : 1.f;
  const float height = screenSize.y > 0.f ? screenSize.y : 1.f;
  const float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
  const float nx = local.x / (local.z * tanHalf * (width / height));
  const float ny = local.y / (local.z * tanHalf);
  screenPoint = Vec2((nx + 1.f) * 0.5f * width, (ny + 1.f) * 0.5f * height);
  depth = local.z;
  return true;
}

float Camera::PixelsPerUnitAt(float depth) const {
  const float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
  const float height = screenSize.y > 0.f ? screenSize.y : 1.f;
  // At 60 degrees, 720 pixels and depth 10 this is 720 / 11.55, about 62 pixels per unit. Zero or
  // negative depth gives 0.
  return depth > 0.f && tanHalf > 0.f ? height / (2.f * tanHalf * depth) : 0.f;
}

}  // namespace platform
