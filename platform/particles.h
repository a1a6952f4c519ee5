// Particle effects as a model: what an effect is set to and whether it plays, with no drawing.
//
// A ParticleSystem component stands for one emitter of an effect. The game reads and sets its
// main settings (duration, start colour, random seed) and starts and stops it; the desktop
// client will later draw from the same component. Nothing here allocates while playing.
//
// Lifetime: owned by its Object like every component. Clocks: the World's game clock, so
// effects pause with the time scale. Main thread only.
// Call order: RegisterParticleComponents() once at start-up, before content names the type.
#pragma once

#include "platform/particles/particle_system.h"

namespace platform {

// Registers ParticleSystem for content data ("ParticleSystem").
void RegisterParticleComponents();

}  // namespace platform
