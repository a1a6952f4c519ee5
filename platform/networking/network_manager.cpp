/*
 * Runs a game's network session on top of NetworkSystem: it copies its own settings into that
 * system, starts and stops the server and client, and answers the events that come back. Awake
 * hooks a listener into the system, and its callbacks drive the joining sequence: a client
 * connects, reports ready and asks for a player, and the host builds one from the template. Scene
 * loads tie in as well, since a host that must change scene starts its local client after the
 * load. A hosted match is reported to the matchmaker each frame while the server runs.
 */
#include "platform/networking/network_manager.h"

#include "platform/http.h"
#include "platform/networking/network_migration_manager.h"

namespace platform {

NetworkManager* NetworkManager::Singleton(World& world) { return world.Instance<NetworkManager>(); }

void NetworkManager::Awake() {
  // The first manager in the world wins. A later one destroys its object and returns before it
  // registers or subscribes anything, and inCharge_ stays false so that its OnDestroy leaves the
  // running session alone.
  inCharge_ = world().ClaimInstance(this, InstancePolicy::FirstWins);
  if (!inCharge_) {
    world().Destroy(&object());
    return;
  }
  object().MarkSurviveSceneLoads();
  NetworkSystem& net = network();  // created before we subscribe: it handles a load first
  for (const Template* t : spawnableTemplates) {
    if (t) net.RegisterTemplate(*t);
  }
  if (playerTemplate) net.RegisterTemplate(*playerTemplate);
  NetworkSystem::Listener l;
  l.serverConnect = [this](ConnectionId c) {
    // The host's own client is left out, so the count passed to the matchmaker covers arrivals
    // from other devices.
    if (c != kLocalConnection) ++serverArrivals_;
    OnServerConnect(c);
  };
  l.serverReady = [this](ConnectionId c) { OnServerReady(c); };
  l.serverAddPlayer = [this](ConnectionId c, int slot, NetReader* extra) { OnServerAddPlayer(c, slot, extra); };
  l.serverDisconnect = [this](ConnectionId c) { OnServerDisconnect(c); };
  l.serverConnectionBroken = [this](ConnectionId c) { OnServerConnectionBroken(c); };
  l.serverHeldObjectsExpired = [this](std::span<const NetObjectId> ids) { OnServerHeldObjectsExpired(ids); };
  l.clientConnect = [this](ConnectionId c) { OnClientConnect(c); };
  l.clientSceneChanged = [this](ConnectionId c) { OnClientSceneChanged(c); };
  l.clientDisconnect = [this](DisconnectReason r) { OnClientDisconnect(r); };
  l.clientHostLost = [this](ConnectionId previous, DisconnectReason reason) { return OnClientHostLost(previous, reason); };
  l.clientStopped = [this] { OnStopClient(); };
  net.SetListener(std::move(l));
  sceneSub_ = world().sceneLoaded().Add([this](int index) { OnSceneLoaded(index); });
}

void NetworkManager::OnDestroy() {
  if (!inCharge_) return;
  matchMaker_.reset();  // unlists a hosted match
  world().sceneLoaded().Remove(sceneSub_);
  NetworkSystem& net = network();
  // The callbacks hold this pointer, so they are removed before the stops below, which could
  // otherwise call into an object being destroyed.
  net.SetListener({});
  net.StopClient();
  net.StopServer();
  world().ReleaseInstance(this);
}

bool NetworkManager::StartServer() {
  NetworkSystem& net = network();
  net.settings().logErrors = logErrors;
  net.settings().networkRate = networkRate;
  net.settings().requirePlayerRequest = autoCreatePlayer;
  NetServerConfig config;
  config.port = static_cast<uint16_t>(networkPort);
  config.bindAddress = bindAddress;
  config.maxConnections = std::max(1, maxConnections);
  config.maxConnectionsPerAddress = std::max(1, maxConnectionsPerAddress);
  config.webSocketPort = webSocketPort;
  // The server starts before any scene load, so a failed start leaves the current scene in place.
  if (!net.StartServer(config, onlineScene)) return false;
  // A scene of -1 means no load: with onlineScene empty, the match runs in the active scene, whose
  // name is then given to the network system.
  const int scene = onlineScene.empty() ? -1 : world().content().SceneIndex(onlineScene);
  if (scene >= 0 && scene != world().activeScene()) world().LoadScene(scene);
  if (onlineScene.empty()) net.SetNetworkSceneName(world().activeSceneName());
  return true;
}

// The connections argument replaces maxConnections here, with a floor of 1, so 0 becomes 1.
// Without listen, the WebSocket port keeps its default.
bool NetworkManager::StartHost(int connections, bool listen) {
  NetworkSystem& net = network();
  net.settings().logErrors = logErrors;
  net.settings().networkRate = networkRate;
  net.settings().requirePlayerRequest = autoCreatePlayer;
  NetServerConfig config;
  config.listen = listen;
  config.port = static_cast<uint16_t>(networkPort);
  config.bindAddress = bindAddress;
  config.maxConnections = std::max(1, connections);
  config.maxConnectionsPerAddress = std::max(1, maxConnectionsPerAddress);
  if (listen) config.webSocketPort = webSocketPort;
  if (!net.StartServer(config, onlineScene)) return false;
  const int scene = onlineScene.empty() ? -1 : world().content().SceneIndex(onlineScene);
  if (scene >= 0 && scene != world().activeScene()) {
    // Set before the load, so OnSceneLoaded finds it whenever the load completes. True is then
    // returned before the local client has started.
    startLocalClientAfterLoad_ = true;
    world().LoadScene(scene);
    return true;
  }
  if (onlineScene.empty()) net.SetNetworkSceneName(world().activeSceneName());
  return net.StartLocalClient();
}

void NetworkManager::OnSceneLoaded(int) {
  if (!startLocalClientAfterLoad_) return;
  // Cleared first, so one request starts one client and later scene loads do nothing here. The
  // server may have stopped during the load, hence the check that follows.
  startLocalClientAfterLoad_ = false;
  if (network().serverActive()) network().StartLocalClient();
}

bool NetworkManager::StartClient() {
  NetworkSystem& net = network();
  net.settings().logErrors = logErrors;
  net.settings().networkRate = networkRate;
  auto address = NetAddress::Parse(networkAddress, static_cast<uint16_t>(networkPort));
  if (!address) {
    LogError("StartClient: '" + networkAddress + "' is not an IPv4 address.");
    return false;
  }
  NetClientConfig config;
  config.bindAddress = clientBindAddress;
  config.webSocket = clientWebSocket;
  return net.StartClient(*address, config);
}

void NetworkManager::StopHost() {
  StopClient();
  StopServer();
}

void NetworkManager::StopClient() { network().StopClient(); }
void NetworkManager::StopServer() { network().StopServer(); }

bool CanHostMatches() {
#ifdef __EMSCRIPTEN__
  return false;
#else
  return true;
#endif
}

bool JoinsOverWebSocketOnly() {
#ifdef __EMSCRIPTEN__
  return true;
#else
  return false;
#endif
}

bool NetworkManager::StartMatchMaker() {
  if (matchMaker_ && matchMaker_->baseUrl() == matchmakerUrl) return true;
  // Looked up before the old matchmaker client is touched, so a failure keeps that one. With a new
  // URL, hosting stops at the old address before the replacement.
  auto* http = world().Instance<HttpClient>();
  if (!http) {
    LogError("StartMatchMaker: this program has no HTTP client to reach the matchmaker with.");
    return false;
  }
  if (matchMaker_) matchMaker_->StopHosting();
  matchMaker_ = std::make_unique<MatchmakerClient>(*http, matchmakerUrl);
  return true;
}

void NetworkManager::Update() {
  if (!matchMaker_ || !matchMaker_->hosting()) return;
  NetworkSystem& net = network();
  if (net.serverActive())
    matchMaker_->Tick(world().unscaledTime(), static_cast<int>(net.connections().size()),
                      static_cast<int64_t>(serverArrivals_));
  else matchMaker_->StopHosting();
}

bool NetworkManager::isNetworkActive() const {
  return network().serverActive() || network().clientActive();
}

void NetworkManager::OnServerAddPlayer(ConnectionId conn, int slot, NetReader*) {
  if (!playerTemplate) {
    if (logErrors) LogError("The host has no player template to create for a joining client.");
    return;
  }
  Object* player = world().Instantiate(*playerTemplate, Vec3(0.f), IdentityRotation());
  // A player object that the network system refuses for this connection and slot is destroyed, so
  // no ownerless copy stays in the world.
  if (player && !network().AddPlayerForConnection(conn, *player, slot)) world().Destroy(player);
}

void NetworkManager::ClientReady(ConnectionId) { network().ClientReady(); }

void NetworkManager::ClientAddPlayer(ConnectionId, int slot, std::span<const uint8_t> extraMessage) {
  network().ClientAddPlayer(slot, extraMessage);
}

bool NetworkManager::ClientHasLivePlayer() const {
  for (NetworkIdentity* p : network().localPlayers()) {
    if (p && !p->object().destroyed()) return true;
  }
  return false;
}

void NetworkManager::OnClientConnect(ConnectionId conn) {
  // Without this return, a client that loaded a scene would report ready and ask for its player
  // twice.
  if (network().clientLoadedScene()) return;  // the scene-changed notification asks
  ClientReady(conn);
  if (autoCreatePlayer) ClientAddPlayer(conn, 0, PlayerRequestMessage());
}

void NetworkManager::OnClientSceneChanged(ConnectionId conn) {
  ClientReady(conn);
  // A player that lived through the scene change is kept; asking again would request a second one
  // for slot 0.
  if (autoCreatePlayer && !ClientHasLivePlayer()) ClientAddPlayer(conn, 0, PlayerRequestMessage());
}

void NetworkManager::OnClientDisconnect(DisconnectReason) { StopClient(); }

// Returns whether the migration manager wants the scene kept. On false, the network system reports
// an ordinary disconnect, unless a timed-out link is still being retried within the reconnect
// window.
bool NetworkManager::OnClientHostLost(ConnectionId previousConnection, DisconnectReason reason) {
  if (reason != DisconnectReason::Normal && reason != DisconnectReason::Timeout) return false;
  auto* migration = object().GetComponent<NetworkMigrationManager>();
  if (!migration || !migration->attached) return false;
  migration->oldServerConnectionId = previousConnection;
  bool keepScene = false;
  migration->OnClientDisconnectedFromHost(previousConnection, keepScene);
  return keepScene;
}

void NetworkManager::OnStopClient() {
  // While the server is active the name still describes its running scene, so stopping just the
  // local client leaves it.
  if (!network().serverActive()) network().SetNetworkSceneName("");
}

void RegisterNetworkManager() { RegisterComponent<NetworkManager>(); }

}  // namespace platform
