// NetworkManager: the connection manager. It starts and stops the host and the client,
// loads the online scene when it hosts, and turns the networking layer's events into the
// virtual notifications a game overrides (a client connected, its scene changed, a player
// was asked for, a client was lost, the local client stopped).
//
// One per application: the first one created stays in charge and survives scene loads;
// duplicates brought by reloading the menu remove themselves. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/matchmaker.h"
#include "platform/networking/network_system.h"

namespace platform {

// True where this build reaches hosts over WebSocket only (a page has no UDP socket): it
// joins only matches whose host accepts WebSockets, at their WebSocket port.
bool JoinsOverWebSocketOnly();

class NetworkManager : public Component {
 public:
  static constexpr std::string_view kTypeName = "NetworkManager";

  std::string networkAddress = "127.0.0.1";
  int32_t networkPort = 7777;
  // IPv4 literal a host listens on (not part of the scene data; the command line sets it).
  std::string bindAddress = "0.0.0.0";
  int32_t maxConnections = 16;
  int32_t matchSize = 8;
  // Open connections a host admits from one IPv4 address (players behind one router share it).
  int32_t maxConnectionsPerAddress = 8;
  // Local IPv4 literal a client binds its socket to; empty: any.
  std::string clientBindAddress;
  // A host also accepts WebSocket connections (pages) on this TCP port: -1 none, 0 any free
  // one. A client joins over WebSocket with clientWebSocket (a page always does). Neither is
  // part of the scene data; the command line sets them.
  int32_t webSocketPort = -1;
  bool clientWebSocket = false;
  // Online matches are joined over WebSocket only, at their listed WebSocket port, and only
  // those that have one are chosen (a page; tests set it on desktop).
  bool webSocketOnly = JoinsOverWebSocketOnly();
  std::string onlineScene;
  // The matchmaker's address ("http://host:port"); the program's settings fill it.
  std::string matchmakerUrl = "http://127.0.0.1:8780";
  bool autoCreatePlayer = true;
  bool logErrors = true;
  float networkRate = 20.f;  // network ticks per second (dirty state, poses, batched messages)
  // The templates clients may be asked to create, in a fixed order (games index into it).
  std::vector<const Template*> spawnableTemplates;
  // What the default add-player handling creates for a joining client (may be none).
  const Template* playerTemplate = nullptr;

  template <class B>
  static void Describe(B& t) {
    t.Field("networkAddress", &NetworkManager::networkAddress)
        .Field("networkPort", &NetworkManager::networkPort)
        .Field("maxConnections", &NetworkManager::maxConnections)
        .Field("matchSize", &NetworkManager::matchSize)
        .Field("maxConnectionsPerAddress", &NetworkManager::maxConnectionsPerAddress)
        .Field("onlineScene", &NetworkManager::onlineScene)
        .Field("autoCreatePlayer", &NetworkManager::autoCreatePlayer)
        .Field("logErrors", &NetworkManager::logErrors)
        .Field("networkRate", &NetworkManager::networkRate)
        .Field("spawnableTemplates", &NetworkManager::spawnableTemplates)
        .Field("playerTemplate", &NetworkManager::playerTemplate);
  }

  // The manager in charge in this World, or null.
  static NetworkManager* Singleton(World& world);

  // Hosting: listens on networkPort (unless `listen` is false: an offline host) for at most
  // `connections` remote clients, loads the online scene, then joins as its own client.
  bool StartHost(int connections, bool listen = true);
  bool StartHost() { return StartHost(maxConnections); }
  // A dedicated server: hosts the online scene with no player of its own.
  bool StartServer();
  // Joins the host at networkAddress:networkPort.
  bool StartClient();
  void StopHost();
  void StopClient();
  void StopServer();
  bool isNetworkActive() const;
  // Makes the matchmaker client (with the World's HttpClient) unless it exists with the same
  // address; false (logged) when the World has no HttpClient.
  bool StartMatchMaker();
  MatchmakerClient* matchMaker() const { return matchMaker_.get(); }
  // Remote clients that have connected to this device's host so far: the matchmaker and the
  // fleet learn from it that the players they sent arrived, even when others left meanwhile.
  uint64_t serverArrivals() const { return serverArrivals_; }
  NetworkSystem& network() const { return NetworkSystem::Of(world()); }
  // The scene the host plays; clients learn it from the host. Cleared when the client stops.
  const std::string& networkSceneName() const { return network().networkSceneName(); }

  // --- notifications (defaults follow the usual flow: ready, then ask for player 0)
  virtual void OnServerConnect(ConnectionId conn) {}
  virtual void OnServerReady(ConnectionId conn) {}
  virtual void OnServerAddPlayer(ConnectionId conn, int slot, NetReader* extraMessage);
  virtual void OnServerDisconnect(ConnectionId conn) {}
  // A connection's link broke; its objects wait for it (NetworkSettings::reconnectWindow).
  virtual void OnServerConnectionBroken(ConnectionId conn) {}
  // Objects held for a broken link whose owner did not come back; they are removed next.
  virtual void OnServerHeldObjectsExpired(std::span<const NetObjectId> objects) {}
  virtual void OnClientConnect(ConnectionId conn);
  virtual void OnClientSceneChanged(ConnectionId conn);
  virtual void OnClientDisconnect(DisconnectReason reason);
  // The host was lost during a match (see NetworkSystem::Listener::clientHostLost): true
  // keeps the scene for a host migration. By default the NetworkMigrationManager beside the
  // manager decides when the host went away (it quit, or fell silent); a host that turned
  // this client away (kicked, another version) and a manager without one end the match as usual.
  virtual bool OnClientHostLost(ConnectionId previousConnection, DisconnectReason reason);
  virtual void OnStopClient();
  // A dedicated server whose match ended starts the next one here, keeping every connection
  // (NetworkSystem::ChangeServerScene). False: no next match, the server stops as a host does.
  virtual bool StartNextMatch() { return false; }
  // What a client sends with its request for a player (empty by default).
  virtual std::vector<uint8_t> PlayerRequestMessage() { return {}; }

  // Client helpers, as the notifications use them.
  void ClientReady(ConnectionId conn);
  void ClientAddPlayer(ConnectionId conn, int slot, std::span<const uint8_t> extraMessage);
  bool ClientHasLivePlayer() const;

  void Awake() override;
  // Keeps a match this device hosts on the matchmaker listed while the host runs, and
  // removes it once the host stops. A subclass that overrides Update calls this one.
  void Update() override;
  void OnDestroy() override;

 private:
  std::unique_ptr<MatchmakerClient> matchMaker_;
  uint64_t serverArrivals_ = 0;
  void OnSceneLoaded(int index);
  SubscriptionId sceneSub_ = 0;
  bool inCharge_ = false;
  bool startLocalClientAfterLoad_ = false;
};

void RegisterNetworkManager();

// False where this build cannot host a match for others (a page cannot listen for players):
// its online matches are played on dedicated servers.
bool CanHostMatches();

}  // namespace platform
