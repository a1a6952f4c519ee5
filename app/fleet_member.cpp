#include "app/fleet_member.h"

#include "net/network_manager_custom.h"
#include "platform/http.h"
#include "platform/networking.h"

namespace tanks {

void FleetMember::Update() {
  auto* manager = dynamic_cast<NetworkManagerCustom*>(platform::NetworkManager::Singleton(world()));
  platform::NetworkSystem& net = platform::NetworkSystem::Of(world());
  if (!manager || !net.serverActive()) {
    client_.reset();  // a server that stopped hosting leaves the fleet
    return;
  }
  if (!client_) {
    auto* http = world().Instance<platform::HttpClient>();
    if (!http) return;
    platform::FleetRegistration r;
    r.address = address;
    r.port = net.serverPort();
    // Listed for pages, which join over WebSocket; none when the server accepts none.
    const int own = net.serverWebSocketPort();
    r.webPort = own != 0 && listedWebPort > 0 ? listedWebPort : own;
    r.domain = static_cast<int>(manager->gameMode);
    r.capacity = manager->maxConnections;
    r.version = platform::NetworkProtocolId();
    r.name = manager->onlineScene;
    client_ = std::make_unique<platform::FleetClient>(*http, url, key, r);
  }
  // Every connection is a player: one that asks for no tank is cut off within seconds.
  client_->Tick(world().unscaledTime(), static_cast<int>(net.connections().size()),
                static_cast<int64_t>(manager->serverArrivals()));
}

void FleetMember::OnDestroy() { client_.reset(); }

}  // namespace tanks
