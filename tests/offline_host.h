// Hosting a loaded battlefield offline (no sockets) in a test: the host gives its objects ids,
// and with `hostPlays` also plays through its own local client, so that remote calls and list
// callbacks reach this device as they do in a real match.
#pragma once

#include <string>

#include "platform/engine.h"
#include "platform/networking.h"

namespace tanks::testing {

inline bool HostOffline(platform::World& world, const std::string& scene, bool hostPlays) {
  platform::NetworkSystem& net = platform::NetworkSystem::Of(world);
  platform::NetServerConfig offline;
  offline.listen = false;
  if (!net.StartServer(offline, scene)) return false;
  if (!hostPlays) return true;
  if (!net.StartLocalClient()) return false;
  for (int i = 0; i < 10 && !net.clientLoadedScene(); ++i) world.RunFrame(1.0 / 60.0);
  net.ClientReady();
  return true;
}

}  // namespace tanks::testing
