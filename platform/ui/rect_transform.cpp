/*
 * Finds where a ray meets a widget's plane with two dot products against the object's forward
 * axis.
 */
#include "platform/ui/rect_transform.h"

#include <cmath>

#include "platform/ui/camera.h"

namespace platform {

bool ScreenToWorldPointInRectangle(const RectTransform& rect, Vec2 screenPoint, const Camera* cam,
                                   Vec3& worldPoint) {
  const Object& o = rect.object();
  const Vec3 centre = o.position();
  if (!cam) {
    worldPoint = Vec3(screenPoint.x, screenPoint.y, centre.z);
    return true;
  }
  Vec3 origin, direction;
  cam->ScreenPointToRay(screenPoint, origin, direction);
  const Vec3 normal = o.forward();
  const float facing = glm::dot(direction, normal);
  if (std::fabs(facing) < 1e-6f) return false;
  // Ray length in multiples of direction: 10 units to the plane along the normal and a facing of
  // 0.5 give 20.
  const float along = glm::dot(centre - origin, normal) / facing;
  if (along < 0.f) return false;
  worldPoint = origin + along * direction;
  return true;
}

}  // namespace platform
