// Camera: the model of a view into the world, as data. The desktop client renders each active
// camera; headless runs and tests only read and change its settings.
//
// The view looks along the object's forward axis (+Z) from its world position, with a
// vertical field of view and the pixel size of the screen area it draws into. `cullingMask`
// says which layers it draws (bit i = layer i, 0..31). Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine.h"

namespace platform {

class Camera : public Component {
 public:
  static constexpr std::string_view kTypeName = "Camera";

  // Drawn layers, bit i for layer i ("cullingMask": 0 to 4294967295; all by default).
  uint32_t cullingMask = 0xFFFFFFFFu;
  float fieldOfView = 60.f;            // vertical, degrees, (0, 180)
  Vec2 screenSize{1280.f, 720.f};      // pixels of the view; the desktop client keeps it current
  // An object the view must not lose (e.g. the one the camera follows), or none: shapes that
  // stand between the camera and its position are drawn see-through with `occluderAlpha`
  // (0..1; 1 turns this off) and keep their shadows. Shapes of the object's own hierarchy
  // are never faded. Set by whoever moves the camera, read by the renderer each frame.
  ObjectId sightTarget;
  float occluderAlpha = 0.3f;

  template <class B>
  static void Describe(B& t) {
    t.Field("cullingMask", &Camera::cullingMask)
        .Field("fieldOfView", &Camera::fieldOfView)
        .Field("screenSize", &Camera::screenSize)
        .Field("occluderAlpha", &Camera::occluderAlpha);
  }

  // The main camera of `world`: the first active and enabled one (roots first, depth first),
  // or null. Battlefields hold one.
  static Camera* Main(const World& world);

  bool DrawsLayer(int layer) const {
    return layer >= 0 && layer < 32 && (cullingMask & (1u << layer)) != 0;
  }

  // The ray from the camera's position through `screenPoint` (pixels, origin bottom-left);
  // `direction` has length 1. A screen point outside the view still gives its ray.
  void ScreenPointToRay(Vec2 screenPoint, Vec3& origin, Vec3& direction) const;
  // The screen point (pixels, origin bottom-left) of a world point, with its depth along the
  // view axis in `depth`. False (outputs untouched) when the point is not in front of the
  // camera (depth below 0.01).
  bool WorldToScreenPoint(const Vec3& worldPoint, Vec2& screenPoint, float& depth) const;
  // Pixels per world unit at `depth` ahead of the camera, vertically.
  float PixelsPerUnitAt(float depth) const;
};

}  // namespace platform
