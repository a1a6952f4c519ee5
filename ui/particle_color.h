// ParticleColor: tints a set of particle effects (the tank explosion) with a colour (the team
// colour) while each effect keeps its own transparency. Main thread only.
#pragma once

#include <string_view>
#include <vector>

#include "platform/engine.h"
#include "platform/particles.h"

namespace tanks {

class ParticleColor : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "ParticleColor";

  std::vector<platform::ParticleSystem*> particles;

  template <class B>
  static void Describe(B& t) {
    t.Field("particles", &ParticleColor::particles);
  }

  // Sets each effect's start colour to the red, green and blue of `color`, keeping the
  // effect's own alpha; the alpha of `color` is not used. Empty entries are skipped.
  void SetColor(const platform::Color& color);
};

}  // namespace tanks
