// Registration of the pickups folder's component types for content data.
#pragma once

namespace tanks {

// Registers Pool, PoolManager and PoolParticle (and the particle types PoolParticle finds).
// Call once at start-up, before content that names them is loaded.
void RegisterPickupComponents();

}  // namespace tanks
