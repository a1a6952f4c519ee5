// Internal: builds object trees from template and scene data. Only the engine uses it.
#pragma once

#include "platform/engine/content.h"
#include "platform/engine/math.h"

namespace platform {

class Object;
class World;

class ContentBuilder {
 public:
  static Object* Instantiate(World& world, const Template& tmpl, Object* parent,
                             const Vec3* position, const Quat* rotation);
  static void BuildScene(World& world, const SceneInfo& scene, int sceneIndex);
};

}  // namespace platform
