#include "pickups/pool_particle.h"

#include "pickups/pool_manager.h"

namespace tanks {

void PoolParticle::Awake() {
  object().GetComponentsInChildren(pSystems, /*includeInactive=*/true);
  if (delay > 0.f) return;
  for (const platform::ParticleSystem* system : pSystems) {
    if (system->duration > delay) delay = system->duration;
  }
}

void PoolParticle::OnSpawn() {
  platform::Random& random = world().random();
  for (platform::ParticleSystem* system : pSystems) {
    system->Stop();
    // A float draw over [0, 2^32], truncated; the top value wraps to 0 instead of overflowing.
    const double draw = static_cast<double>(random.Range(0.f, 4294967296.f));
    system->randomSeed = static_cast<uint32_t>(static_cast<uint64_t>(draw));
    system->Play();
  }
  PoolManager::Despawn(world(), &object(), delay);
}

}  // namespace tanks
