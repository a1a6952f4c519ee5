// One drawn instance as the shaders read it: the model matrix (world units, the world's own
// left-handed axes) and a colour. Plain data, laid out exactly as the instance buffer is.
//
// Every transform here is affine, so the model matrix's bottom row is always (0, 0, 0, 1);
// its first entry, model[0][3], carries the instance's glow instead: 0 is lit by the sun and
// the sky, 1 shines in its own colour (fire), and values between blend the two. The shader
// puts the 0 back before it transforms anything.
#pragma once

#include <glm/glm.hpp>

namespace platform::render {

struct InstanceData {
  glm::mat4 model{1.f};
  glm::vec4 color{1.f};  // red, green, blue, alpha in [0, 1] (display values, not linear)
};
static_assert(sizeof(InstanceData) == 80, "the instance buffer layout expects 80 bytes");

inline void SetGlow(InstanceData& d, float glow) { d.model[0][3] = glow; }

}  // namespace platform::render
