/*
 * Answers from the network system's server and client flags alone.
 */
#include "combat/watched.h"

#include "platform/networking.h"

namespace tanks {

bool Watched(platform::World& world) { return Watched(platform::NetworkSystem::Of(world)); }

// Also true while neither server nor client is active.
bool Watched(const platform::NetworkSystem& net) { return !net.serverActive() || net.clientActive(); }

}  // namespace tanks
