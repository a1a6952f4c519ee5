#include "app/start_network.h"

#include "app/offline_match.h"
#include "app/world_preferences.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "net/network_manager_custom.h"
#include "platform/networking.h"
#include "storage/prefs_keys.h"

namespace tanks {
namespace {

// A hosted match plays the map the options name, else a random battlefield of their mode.
bool ChooseBattlefield(NetworkManagerCustom& manager, const Options& options) {
  if (!options.map.empty()) return manager.UseMap(options.map);
  if (!options.mode.empty()) manager.gameMode = options.mode == "CTF" ? GameMode::CTF : GameMode::TDM;
  manager.ChooseScene();  // with no candidate the manager's online scene stays
  return true;
}

// --play: the menu's Play will start the match; here the run's network and game mode are
// set for it (for this run only), and the LAN announcements' settings.
void PrepareMenuPlay(platform::World& world, platform::NetworkManager& manager, const Options& options) {
  const NetworkMode mode = options.play == "lan" ? NetworkMode::LAN
                           : options.play == "online" ? NetworkMode::Online
                                                      : NetworkMode::Offline;
  platform::PreferenceStore& prefs = PreferencesOf(world);
  prefs.OverrideInt(PrefsKeys::networkMode, static_cast<int32_t>(mode));
  if (!options.mode.empty())
    prefs.OverrideInt(PrefsKeys::gameMode, static_cast<int32_t>(options.mode == "CTF" ? GameMode::CTF : GameMode::TDM));
  if (auto* discovery = manager.object().GetComponent<platform::NetworkDiscovery>()) {
    if (!options.lanBroadcast.empty()) discovery->broadcastAddress = options.lanBroadcast;
    if (options.lanPort > 0) discovery->broadcastPort = options.lanPort;
    if (options.lanVersion >= 0) discovery->broadcastVersion = options.lanVersion;
  }
}

}  // namespace

bool ApplyJoinChoice(platform::World& world, const Options& options) {
  auto* custom = dynamic_cast<NetworkManagerCustom*>(platform::NetworkManager::Singleton(world));
  if (!custom) return true;
  // The tank models come first among the spawnable templates, in tank number order.
  std::vector<std::string> tanks;
  for (const platform::Template* t : custom->spawnableTemplates) {
    if (!t || !t->RootHasComponent(Player::kTypeName)) break;
    tanks.push_back(t->name());
  }
  if (auto error = CheckTankChoice(options.tank, tanks)) {
    platform::LogError(*error);
    return false;
  }
  if (options.tank >= 0) custom->joinTankId = options.tank;
  if (!options.name.empty()) custom->joinPlayerName = options.name;
  return true;
}

bool StartNetwork(platform::World& world, const Options& options) {
  const bool offline = options.quickPlay || options.offline;
  const bool play = !options.play.empty();
  if (!options.host && !options.server && options.connect.empty() && !offline && !play) {
    platform::LogInfo("In the menu. To play: --quick-play, --host, --server or --connect ADDRESS:PORT (see --help).");
    return true;
  }
  auto* manager = platform::NetworkManager::Singleton(world);
  if (!manager) {
    platform::LogError("The first scene has no NetworkManager: cannot host or join.");
    return false;
  }
  if (options.port >= 0) manager->networkPort = options.port;
  if (options.maxPlayers > 0) manager->maxConnections = options.maxPlayers;
  if (options.maxPerAddress > 0) manager->maxConnectionsPerAddress = options.maxPerAddress;
  if (!options.bind.empty()) manager->bindAddress = options.bind;
  // Devices on one machine's loopback each play from an address of their own, as on a real
  // network: the others then elect and reach one of them by that address (a host that only
  // stalled still holds its own).
  if (options.bind.rfind("127.", 0) == 0) manager->clientBindAddress = options.bind;
  manager->webSocketPort = options.webSocketPort;
  manager->network().settings().reconnectWindow = options.reconnectWindow;
  if (!ApplyJoinChoice(world, options)) return false;
  if (auto* custom = dynamic_cast<NetworkManagerCustom*>(manager)) {
    if (options.connect.empty() && !offline && !play && !ChooseBattlefield(*custom, options)) return false;
  }
  if (play) {
    PrepareMenuPlay(world, *manager, options);
    return true;
  }
  if (!options.connect.empty()) {
    std::string target = options.connect;
    manager->clientWebSocket = target.rfind("ws://", 0) == 0;
    if (manager->clientWebSocket) target = target.substr(5);
    if (!target.empty() && target.back() == '/') target.pop_back();
    const size_t colon = target.rfind(':');
    manager->networkAddress = target.substr(0, colon);
    manager->networkPort = std::stoi(target.substr(colon + 1));
    return manager->StartClient();
  }
  if (offline) {
    // A match on this device alone, with no socket: nothing to join from outside.
    return StartOfflineMatch(world, {options.mode, options.map, options.bots, options.maxScore});
  }
  // A dedicated server's match never moves to a player's device (which may not even be
  // reachable, behind its router): its players learn nothing about each other to elect from.
  if (options.server) manager->network().settings().sharePeers = false;
  const bool started = options.server ? manager->StartServer() : manager->StartHost();
  if (started) {
    platform::LogInfo("Battlefield " + manager->onlineScene + ".");
    platform::LogInfo("Hosting on port " + std::to_string(manager->network().serverPort()) + ".");
    if (const uint16_t ws = manager->network().serverWebSocketPort(); ws != 0) {
      platform::LogInfo("Accepting WebSocket connections on TCP port " + std::to_string(ws) + ".");
    }
  }
  return started;
}

std::optional<int> JoinWatch::Check(platform::World& world, const Options& options) {
  if (options.connect.empty()) return std::nullopt;
  auto& net = platform::NetworkSystem::Of(world);
  if (net.clientConnected()) {
    connected_ = true;
    return std::nullopt;
  }
  // Still on its way to the host, or trying it (or the match's next host) again after a break.
  if (net.clientActive() || net.clientRejoining()) return std::nullopt;
  if (!connected_) {
    platform::LogError("Could not connect to the host at " + options.connect + ".");
    return 1;
  }
  if (const GameManager* gm = GameManager::GetInstance(world); gm && gm->gameOverShown()) {
    platform::LogInfo("The match is over: leaving.");
    return 0;
  }
  platform::LogError("Lost the connection to the host at " + options.connect + ".");
  return 1;
}

}  // namespace tanks
