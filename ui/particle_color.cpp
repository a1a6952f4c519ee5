/*
 * Recolours the listed particle effects in place, reading each one's alpha before its start colour
 * is replaced.
 */
#include "ui/particle_color.h"

namespace tanks {

void ParticleColor::SetColor(const platform::Color& color) {
  for (platform::ParticleSystem* effect : particles) {
    if (!effect) continue;
    const float alpha = effect->startColor.a;
    effect->startColor = platform::Color(color.r, color.g, color.b, alpha);
  }
}

}  // namespace tanks
