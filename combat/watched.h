// Whether anyone sees or hears a world: every device that plays does, a host with no client of
// its own (a dedicated server) does not. What is only seen or heard (muzzle flashes, hits,
// explosions, wrecks, one-shot sounds) is made only where watched, so a server's effect pools
// neither take memory nor grow with the fighting. Game rules never depend on it.
// Main thread only.
#pragma once

#include "platform/engine.h"

namespace platform {
class NetworkSystem;
}

namespace tanks {

bool Watched(platform::World& world);
// The same for the world of `net`: for callers that ask every frame and keep their world's
// network system (it lives as long as the world), which spares them its lookup.
bool Watched(const platform::NetworkSystem& net);

}  // namespace tanks
