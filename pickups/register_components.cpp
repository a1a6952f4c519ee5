/*
 * Registers the pool component types and, through the platform's own call, the particle types that
 * a pooled effect needs.
 */
#include "pickups/register_components.h"

#include "pickups/pool.h"
#include "pickups/pool_manager.h"
#include "pickups/pool_particle.h"
#include "platform/particles.h"

namespace tanks {

void RegisterPickupComponents() {
  platform::RegisterComponent<Pool>();
  platform::RegisterComponent<PoolManager>();
  platform::RegisterComponent<PoolParticle>();
  platform::RegisterParticleComponents();
}

}  // namespace tanks
