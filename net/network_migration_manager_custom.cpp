#include "net/network_migration_manager_custom.h"

#include "match/game_types.h"
#include "net/network_manager_custom.h"
#include "platform/log.h"
#include "platform/networking.h"
#include "platform/preferences.h"
#include "storage/prefs_keys.h"

namespace tanks {

using namespace platform;

void NetworkMigrationManagerCustom::OnClientDisconnectedFromHost(ConnectionId, bool& keepScene) {
  keepScene = true;
  bool youAreNewHost = false;
  if (const auto newHost = FindNewHost(youAreNewHost)) {
    newHostAddress = newHost->address;
    (youAreNewHost ? waitingToBecomeNewHost : waitingReconnectToNewHost) = true;
    if (auto* custom = dynamic_cast<NetworkManagerCustom*>(manager()); custom && !youAreNewHost) custom->FollowingNewHost();
  } else {
    // Nobody left to play with: the network stops, and the usual clean-up takes the player
    // back to the menu rather than leaving it in a battle that cannot go on.
    NetworkManager* m = manager();
    if (!m || m->logErrors) LogError("No Host found.");
    keepScene = false;
    Reset(-1);
  }
  LogInfo(std::string("Host migration: become new host ") + (waitingToBecomeNewHost ? "True" : "False") +
          ", reconnect to new host " + (waitingReconnectToNewHost ? "True" : "False") + ".");
  pending_ = waitingToBecomeNewHost || waitingReconnectToNewHost;
}

void NetworkMigrationManagerCustom::Update() {
  if (!pending_) return;
  pending_ = false;
  NetworkManager* m = manager();
  if (!m) return;
  if (waitingToBecomeNewHost) {
    if (!BecomeNewHost(m->networkPort)) return;
    const auto* prefs = world().Instance<PreferenceStore>();
    const bool lan = prefs && prefs->GetInt(PrefsKeys::networkMode) == static_cast<int32_t>(NetworkMode::LAN);
    if (!lan) return;
    auto* discovery = object().GetComponent<NetworkDiscovery>();
    if (discovery && discovery->Initialize()) discovery->StartAsServer(m->network().serverPort());
  } else if (waitingReconnectToNewHost) {
    const ConnectionId old = oldServerConnectionId;
    Reset(old);
    Reset(0);
    ReconnectToNewHost();  // the layer keeps trying until the new host takes this device back
  }
}

}  // namespace tanks
