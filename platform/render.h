// Render model: what an object looks like, as data. The desktop client draws it; headless
// runs and tests only read it. Meshes are simple procedural shapes with a colour.
//
// MeshRenderer: one shape (box, cylinder or sphere) of `size` world units centred at
// `offset` in its object's frame, drawn in `color`. Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace platform {

enum class MeshShape : int32_t { Box = 0, Cylinder = 1, Sphere = 2 };

class MeshRenderer : public Component {
 public:
  static constexpr std::string_view kTypeName = "MeshRenderer";

  MeshShape shape = MeshShape::Box;
  Vec3 size{1.f};     // box: full extents; cylinder: diameter x height x diameter; sphere: diameter
  Vec3 offset{0.f};   // centre in the object's frame
  Color color{1.f};   // red, green, blue, alpha in [0, 1]

  template <class B>
  static void Describe(B& t) {
    t.Field("shape", &MeshRenderer::shape)
        .Field("size", &MeshRenderer::size)
        .Field("offset", &MeshRenderer::offset)
        .Field("color", &MeshRenderer::color);
  }

  // Setting the colour it already has does nothing.
  void SetColor(const Color& c) {
    if (color != c) color = c;
  }
};

inline void RegisterRenderComponents() { RegisterComponent<MeshRenderer>(); }

}  // namespace platform
