// SpawnBox: marks a team's spawn object as an area rather than a point. The box is `size`
// world units, centred on the object and aligned with the world axes; tanks appear at a
// random point inside it, at the object's height.
#pragma once

#include "platform/engine.h"

namespace tanks {

class SpawnBox : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "SpawnBox";
  platform::Vec3 size{4.f, 0.f, 4.f};

  template <class B>
  static void Describe(B& t) {
    t.Field("size", &SpawnBox::size);
  }

  platform::Vec3 min() const { return object().position() - glm::abs(size) * 0.5f; }
  platform::Vec3 max() const { return object().position() + glm::abs(size) * 0.5f; }
  bool Contains(const platform::Vec3& p) const {
    const platform::Vec3 lo = min(), hi = max();
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
  }
};

}  // namespace tanks
