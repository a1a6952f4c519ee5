// One drawn instance as the shaders read it: the model matrix (world units, the world's own
// left-handed axes) and a colour. Plain data, laid out exactly as the instance buffer is.
#pragma once

#include <glm/glm.hpp>

namespace platform::render {

struct InstanceData {
  glm::mat4 model{1.f};
  glm::vec4 color{1.f};  // red, green, blue, alpha in [0, 1] (display values, not linear)
};
static_assert(sizeof(InstanceData) == 80, "the instance buffer layout expects 80 bytes");

}  // namespace platform::render
