#include "combat/watched.h"

#include "platform/networking.h"

namespace tanks {

bool Watched(platform::World& world) {
  const platform::NetworkSystem& net = platform::NetworkSystem::Of(world);
  return !net.serverActive() || net.clientActive();
}

}  // namespace tanks
