// NetworkSystem: the multiplayer state of one World — the host's server, this device's
// client, the table of networked objects, spawning, replication and remote calls.
//
// Created on first use by NetworkSystem::Of(world) and owned by the World. A device runs a
// server (the host), a client, or both (a host that also plays: its client is local, with
// no socket, and shares the host's objects). The NetworkManager component drives it; game
// code mostly reaches it through NetworkBehaviour, and includes it through
// platform/networking.h.
//
// Inside, each job has its own file (and, where it holds state of its own, its own type):
//   network_system.cpp       the frame order below, and the plumbing every job shares
//   network_host.cpp         the host: start and stop, admission, routing, refusals
//   host_connection.h        one connection at the host: joining state, batches, keep-alive
//   replicator.h             the replicator: what the host sends each tick, the datagram layout
//   network_objects.cpp      the object table: ids, spawning, scene objects, spawn handlers
//   network_continuity.cpp   held objects, awaited owners, takeover and hand-back
//   network_client_link.cpp  the client: joining, applying what the host sends, upstream
//   host_link.h, network_host_link.cpp  the client's way back after a lost host
//   peers_list.h             the peers list for host migration, a module (network_peers.cpp)
//   link_dictionary.h, batch_queue.h, network_messages.h  what both ends share on the wire
//   network_module.h         how the peers list, the pose stream and later modules plug in
//   call_registry.h          commands and remote calls by id, and the protocol id
//
// Frame loop: OnFrameStart receives and handles every message (network events arrive on
// the main thread); OnFrameEnd, once per network tick (settings().networkRate), writes the
// tick's dirty state, activity changes and poses and sends every connection what the tick
// gathered for it: over ENet one datagram of the link's DatagramChannel, its reliable
// messages numbered inside it and resent until a datagram that held them is acknowledged
// (datagram_channel.h); over WebSocket a reliable and an unreliable batch (message.h).
// Messages sent between ticks (remote calls, list changes, spawns, commands) wait there in
// the order they were sent. The host's own client has no socket
// and gets its messages at once.
// Every incoming message is bounds-checked; a malformed, oversized, unknown or unexpected
// one is dropped with a logged reason and counts against its sender, and a sender that keeps
// it up is disconnected. A command runs only for an object its sender owns.
// Objects switched off at the host (a dead tank) stay in the match: late joiners get them
// switched off, and activity changes reach every client at the next tick. Object ids are
// reused after a safe delay (NetIdAllocator). Host migration: see Listener::clientHostLost,
// StartServer (takes over the objects this client kept) and reconnect_key.h.
// Main thread only.
#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine.h"
#include "platform/networking/ref_table.h"
#include "platform/networking/message.h"
#include "platform/networking/net_id_allocator.h"
#include "platform/networking/address_strikes.h"
#include "platform/networking/awaited_owners.h"
#include "platform/networking/datagram_channel.h"
#include "platform/networking/control_messages.h"
#include "platform/networking/host_connection.h"
#include "platform/networking/host_link.h"
#include "platform/networking/link_dictionary.h"
#include "platform/networking/net_object_table.h"
#include "platform/networking/network_identity.h"
#include "platform/networking/network_module.h"
#include "platform/networking/peers_list.h"
#include "platform/networking/replicator.h"
#include "platform/networking/sync_list.h"
#include "platform/networking/transport.h"

namespace platform {

class SyncListBase;

// Message types of the multiplayer layer (1..255; the transport adds no header of its own).
enum NetMessage : MessageType {
  kMsgScene = 1,        // host -> client: the scene to load
  kMsgReady = 2,        // client -> host: scene loaded, send me the world
  kMsgAddPlayer = 3,    // client -> host: slot, extra message bytes
  kMsgSpawn = 4,        // host -> client: a run-time object with its initial state
  kMsgSpawnScene = 5,   // host -> client: a scene object switched on, with its initial state
  kMsgUnspawn = 6,      // host -> client: an object leaves
  kMsgState = 7,        // host -> client: delta forms of one object
  kMsgCommand = 8,      // client -> host
  kMsgRpc = 9,          // host -> client
  kMsgListChange = 10,  // host -> client: one change of a replicated list
  kMsgPose = 11,        // owner -> host: the pose of an object it drives
  kMsgPoseRelay = 12,   // host -> client: a pose to draw
  kMsgSpawnDone = 13,   // host -> client: the initial spawns of a Ready are complete
  kMsgActive = 14,      // host -> client: objects switched on or off since the last tick
  kMsgReconnect = 15,   // client -> new host: a claim by secret key, of an earlier version (refused)
  kMsgPeers = 16,       // host -> client: every remote connection and its address (host migration)
  kMsgKeepAlive = 17,   // host -> client: nothing else was sent for a while; the host is there
  kMsgCommandSeq = 18,  // retired (commands ride the datagram channel now); not sent
  kMsgCommandAck = 19,  // retired likewise
  kMsgDeviceKey = 20,   // client -> host: the device's owner key (see reconnect_key.h)
  kMsgClaim = 21,       // client -> host: its objects back, signed with its device key
};

struct NetworkSettings {
  // Network ticks per second: how often each connection is sent what gathered for it
  // (dirty state, poses, remote calls...), independent of the frame rate. [1, 1000]
  double networkRate = 20.0;
  double tickSeconds() const { return 1.0 / std::clamp(networkRate, 1.0, 1000.0); }
  // Whether refusals and other networking errors are written (the layer's error level).
  bool logErrors = true;
  uint32_t timeoutMs = 10000;
  // Seconds of hearing nothing from its host after which a client treats the link as broken
  // (long before timeoutMs). A host sends each connection something at least four times as
  // often, so only a host that is gone, or a link that really broke, stays this quiet.
  // 0: off, timeoutMs alone.
  double silenceTimeout = 1.0;
  // Seconds before a freed object id is handed out again: well past the connection timeout,
  // so no message in flight can still name the old object.
  double idReuseDelay = 60.0;
  // Seconds a connection has, from each scene the host sends it, to answer Ready and (with
  // requirePlayerRequest) to have a player in play; one that does not is cut off. 0: no
  // limit. Keeps idle connections from holding the free slots.
  double joinTimeout = 5.0;
  // Seconds (of the transport's clock, like timeoutMs) a connection has, from the spawn of a
  // player it drives (localPlayerAuthority), until the host accepts the first pose of it;
  // one that does not drive gives the seat back (it is cut off). 0: no limit.
  double driveTimeout = 5.0;
  // The host cuts off a misbehaving connection alone, never its neighbours behind the same
  // address; only `addressStrikes` connections of one address cut off within
  // `addressStrikeWindow` seconds get the address refused (NetServerConfig::banSeconds).
  int addressStrikes = 4;
  double addressStrikeWindow = 60.0;
  // Seconds a connection whose link broke (it timed out) has to come back and take its
  // objects back; meanwhile they stay in the match, owned by nobody. Objects a new host took
  // over from a lost one wait as long for their owners (without limit when 0). A client that
  // lost its host this way tries that host again for as long (in turn with the elected new
  // host, when the match has other devices: see Listener::clientHostLost). 0: none.
  double reconnectWindow = 30.0;
  bool requirePlayerRequest = true;
  // Whether a host tells its clients where the match's other devices are, so they can elect
  // one of themselves when it is lost. The game's dedicated server turns it off: its match
  // never moves to a player's device, and its players, once it is gone, end the match and
  // look for another.
  bool sharePeers = true;
  // The box poses are quantised in (world units); positions outside are clamped.
  Vec3 poseBoundsMin{-256.f, -64.f, -256.f};
  Vec3 poseBoundsMax{256.f, 64.f, 256.f};
};

class NetworkSystem : public WorldSystem {
 public:
  static NetworkSystem& Of(World& world);
  explicit NetworkSystem(World& world);
  ~NetworkSystem() override;

  World& world() { return world_; }
  NetworkSettings& settings() { return settings_; }

  // --- notifications for the connection manager (all on the main thread)
  struct Listener {
    std::function<void(ConnectionId)> serverConnect;
    std::function<void(ConnectionId)> serverDisconnect;  // before the default cleanup
    // A connection's link broke: its objects are held for it (see reconnectWindow) instead
    // of leaving; called instead of serverDisconnect.
    std::function<void(ConnectionId)> serverConnectionBroken;
    // Held objects whose owner did not come back in time; called before they are removed.
    std::function<void(std::span<const NetObjectId>)> serverHeldObjectsExpired;
    std::function<void(ConnectionId)> serverReady;
    std::function<void(ConnectionId, int slot, NetReader* extra)> serverAddPlayer;
    std::function<void(ConnectionId)> clientConnect;       // after the host's scene loaded
    std::function<void(ConnectionId)> clientSceneChanged;  // after the host's scene loaded
    std::function<void(DisconnectReason)> clientDisconnect;
    // A remote client lost its host during a match (the scene was loaded). Runs before any
    // clean-up, with the connection id this client had at the lost host and why it ended. Return true to keep
    // the scene and its networked objects, with their ids and owners (host migration): the
    // client then stops without the clientDisconnect notification, and the game, once this
    // returns, either takes over with StartServer or reconnects with StartClient to the new
    // host, where this device's objects are handed back to it. False: the usual clean-up.
    // A link that broke (rather than a host that left) may be this device's own fault, so
    // the lost host is tried too, in turn with the new host, for the reconnect window; a
    // device that took over meanwhile hands the match back to the lost host if it answers
    // after all (its objects go back to being copies, and it claims its own back there).
    // With no other device of the match known, this runs only once that window passed
    // without the lost host taking this device back.
    std::function<bool(ConnectionId previousConnection, DisconnectReason reason)> clientHostLost;
    std::function<void()> clientStopped;
  };
  void SetListener(Listener listener) { listener_ = std::move(listener); }

  // --- server (host)
  // `config.listen` false gives a host that only its own local client can join. Objects
  // this device kept as a client through a host loss become host objects here, keep their
  // ids, run their host start, and wait for their owners to reconnect.
  bool StartServer(const NetServerConfig& config, std::string sceneName);
  void StopServer();
  // A dedicated server moves on to its next match: loads `sceneName` afresh (every run-time
  // object leaves with the old scene) and, once it is loaded, sends it to every connection,
  // which loads it, becomes ready again and asks for a new player. Connections stay open.
  // False (logged) with no server, with a client of its own on this device, or for a scene
  // the build does not have. Call during a frame; the load happens at its end.
  bool ChangeServerScene(std::string sceneName);
  bool serverActive() const { return server_ != nullptr; }
  uint16_t serverPort() const;
  // The TCP port this host accepts WebSocket connections on; 0: none.
  uint16_t serverWebSocketPort() const;
  // How connection `id` of this host reaches it (Local for ids that are not open).
  NetLink serverLink(ConnectionId id) const;
  // The scene of the match: the one the host tells joiners, else the one this client loaded.
  const std::string& networkSceneName() const { return server_ ? sceneName_ : clientSceneName_; }
  // Sets the host's scene while it hosts, else this client's (cleared when the client stops).
  // A host that goes on without its own client keeps telling joiners its scene.
  void SetNetworkSceneName(std::string name) {
    (server_ ? sceneName_ : clientSceneName_) = std::move(name);
  }
  // Connections of the server, the local one included, in the order they opened.
  std::span<const ConnectionId> connections() const;
  bool IsReady(ConnectionId conn) const;
  // The server's table of a connection's owned objects (object ids).
  const std::vector<NetObjectId>& OwnedObjects(ConnectionId conn) const;
  // Objects whose owner has not reconnected yet: taken over from a lost host (host
  // migration), or held for a connection whose link broke. They belong to no connection
  // meanwhile and accept nobody's commands.
  std::vector<NetObjectId> ObjectsAwaitingOwner() const;
  // The object in a player slot of a connection, or null.
  NetworkIdentity* PlayerInSlot(ConnectionId conn, int slot) const;
  int PlayerSlotCount(ConnectionId conn) const;
  std::optional<NetAddress> PeerAddress(ConnectionId conn) const;
  NetTraffic Traffic(ConnectionId conn) const;
  // This device's client link to its host (zeroes without a client; no round trip locally).
  NetTraffic ClientTraffic() const;
  // What this device's sockets carried, its host's and its client's together (zeroes for a
  // device without sockets, such as an offline match).
  HostTraffic SocketTraffic() const;
  // What this device's client received from its host, by message type and batch framing
  // (zeroes without a remote client); see MessageTypeName for the types' names.
  MessageDispatcher::Tally ClientReceivedTally() const;
  // The same for what the host received from all its clients together.
  MessageDispatcher::Tally ServerReceivedTally() const;
  static const char* MessageTypeName(MessageType type);
  // Faulty messages counted against `conn` inside the guard's current window.
  int ReceiveFaults(ConnectionId conn) const;
  // Refuses a request of `conn` that was well formed but not allowed: `text` is logged (when
  // error logging is on, and within the connection's log allowance) and the refusal counts
  // toward the connection's fault window, so a peer that keeps asking is cut off.
  void Refuse(ConnectionId conn, const std::string& text, LogLevel level = LogLevel::Warning);
  // A rule the game checks (fire rate, muzzle, the moves a tank can make) refused a request
  // of `conn` and logged it (sparingly) itself: it counts toward the connection's fault window
  // like every other refusal; `what` names it should the connection be cut off for it.
  void CountRuleBreak(ConnectionId conn, std::string_view what);
  // Whether the host refuses new connections from `ipv4` now (see addressStrikes).
  bool IsAddressRefused(uint32_t ipv4) const;
  // The host accepted a pose of `conn` for an object it drives: it plays (see driveTimeout).
  void NoteDriving(ConnectionId conn);

  // Gives the object an id and creates it on every ready client. `owner` may drive it.
  bool Spawn(Object& object, ConnectionId owner = kNoConnection);
  // Removes the object from every client; it stays here (pools take it back).
  void Unspawn(Object& object);
  // Unspawn, then destroy it here.
  void Destroy(Object& object);
  // Makes `player` the player object of `conn` in `slot` and spawns it.
  bool AddPlayerForConnection(ConnectionId conn, Object& player, int slot);
  void SetClientReady(ConnectionId conn);
  void Disconnect(ConnectionId conn);

  // --- client
  bool StartClient(const NetAddress& host, const NetClientConfig& config = {});
  // The host's own client (requires a running server).
  bool StartLocalClient();
  void StopClient();
  bool clientActive() const { return client_ != nullptr; }
  bool clientConnected() const;
  // The link to the host is lost and the host (or its successor) is being tried again: the
  // client may be between attempts, with no connection for a moment.
  bool clientRejoining() const { return hostLink_.rejoining(); }
  bool isLocalClient() const { return localClient_; }
  // This device's signing key (an Ed25519 private key, 32 bytes: device.h), with which it
  // claims its objects back; false (nothing changed) for a key of another size. Without one,
  // a key of this run alone is made when first needed.
  bool SetDeviceKey(std::span<const uint8_t> privateKey);
  const OwnerKey& deviceOwnerKey();
  // The claim this device sends a host that gave it `challenge`, for its objects of
  // `previousConnection` (tests play hosts that collected claims with it).
  net_messages::ClaimMessage SignClaim(uint64_t challenge, ConnectionId previousConnection);
  // The challenge this client's host gave it (0 without one).
  uint64_t clientChallenge() const { return hostChallenge_; }
  bool clientLoadedScene() const { return clientLoadedScene_; }
  ConnectionId clientConnection() const;
  void ClientReady();
  bool clientReady() const { return clientReady_; }
  void ClientAddPlayer(int slot, std::span<const uint8_t> extraMessage);
  // The remote devices of the match, this one included, as the host last told them (kept
  // through a host loss that kept the scene): where a new host can be found.
  const std::vector<MigrationPeer>& migrationPeers() const { return peersList_.peers(); }
  // The TCP port the lost (or current) host took WebSocket players on; 0: none.
  uint16_t migrationWebSocketPort() const { return peersList_.hostWebSocketPort(); }
  // The client's local player objects by slot (null where a slot has none or lost it).
  const std::vector<NetworkIdentity*>& localPlayers() const { return localPlayers_; }

  // --- objects
  NetworkIdentity* FindServerObject(NetObjectId id) const;
  NetworkIdentity* FindClientObject(NetObjectId id) const;
  // Any copy this device holds (server side first).
  NetworkIdentity* FindObject(NetObjectId id) const;

  // Spawn handlers: a client creates objects of `assetId` with `spawn` and gives them back
  // with `unspawn` (pools register theirs). Without one, the client instantiates the
  // registered template with that asset id. The handler gets the host copy's pose, so an
  // object that launches itself when handed out (a projectile) flies the host's way.
  using SpawnHandler =
      std::function<Object*(const Vec3& position, const Quat& rotation, const AssetId& assetId)>;
  using UnspawnHandler = std::function<void(Object& object)>;
  void RegisterSpawnHandler(const AssetId& assetId, SpawnHandler spawn, UnspawnHandler unspawn);
  void UnregisterSpawnHandler(const AssetId& assetId);
  void RegisterTemplate(const Template& tmpl);
  const std::vector<const Template*>& spawnableTemplates() const { return templates_; }

  // --- used by NetworkBehaviour and SyncList
  NetWriter& BeginMessage(MessageType type);
  void SendToServer(NetChannel channel);
  // The message being written is a command: numbered and sent until the host has run it.
  void SendCommandToServer();
  void SendToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except = kNoConnection);
  void SendRpcToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except);
  void SendToConnection(ConnectionId conn, NetChannel channel);
  void SendUnspawn(NetObjectId netId);
  void SendListChange(NetworkBehaviour& owner, SyncListBase& list, SyncListOp op, int index,
                      const std::function<void(NetWriter&)>& writeItem);

  // Feeds one message as if the transport had delivered it: from client `conn` to this host,
  // or from the host to this client. For tests and fuzzing; the same checks apply.
  // A datagram of an ENet link goes on NetChannel::Unreliable (see datagram_channel.h).
  void ReceiveAsServer(ConnectionId conn, std::span<const uint8_t> bytes, NetChannel channel = NetChannel::Reliable) {
    if (server_) ServerReceive(conn, bytes, channel);
  }
  void ReceiveAsClient(std::span<const uint8_t> bytes, NetChannel channel = NetChannel::Reliable) {
    ClientReceive(bytes, channel);
  }

  // True during a frame whose end is a network tick: what is sent now leaves in that tick's
  // datagram (a client's pose goes straight to the transport, ahead of the tick's batch).
  bool networkTickDue() const { return world_.unscaledTime() + 1e-9 >= nextSendTime_; }

  // Modules (the pose stream) ride the links: see network_module.h. Unplug before the
  // module goes; plugging one in twice has no effect.
  void PlugIn(NetworkModule& module);
  void Unplug(NetworkModule& module);
  // Links this device's client opened so far: a new link starts a module's stream afresh.
  uint32_t clientLinks() const { return clientLinks_; }

  void OnFrameStart() override;
  void OnFrameEnd() override;
  void OnObjectDestroyed(Object& object) override;

  // A hash over every networked object's id, asset id, activity and replicated state (each
  // behaviour's initial form), equal on host and clients when they agree: tests use it to
  // catch desyncs.
  uint64_t StateHash(bool serverSide) const;

 private:
  // The members below are grouped by job; each group's functions live in the file named.

  // --- frame order and shared plumbing (network_system.cpp)
  void RunDeferredStops();
  void RefuseLog(const std::string& text) const;
  HostConnection* Conn(ConnectionId conn);
  const HostConnection* Conn(ConnectionId conn) const;

  World& world_;
  NetworkSettings settings_;
  Listener listener_;
  SubscriptionId sceneLoadedSub_ = 0;
  std::vector<NetworkModule*> modules_;  // see PlugIn
  // Stopping from inside a transport's callback would free it under itself: stops asked
  // for meanwhile run once the transports returned.
  bool servicing_ = false;
  bool stopClientRequested_ = false;
  bool stopServerRequested_ = false;
  NetWriter writer_{1024};  // the message being written (BeginMessage)

  // --- the host: start and stop, admission, routing, refusals (network_host.cpp)
  void WireServerHandlers();
  void OnServerConnect(ConnectionId conn);
  void OnServerDisconnect(ConnectionId conn, DisconnectReason reason);
  void SendSceneTo(ConnectionId conn);
  void DropStalledJoins();
  // Closes a connection that misbehaved; its address is refused only once many of its
  // connections were (see addressStrikes).
  void CutOff(ConnectionId conn);
  void ServerReceive(ConnectionId conn, std::span<const uint8_t> bytes, NetChannel channel = NetChannel::Reliable);
  void ServerCommand(ConnectionId conn, NetReader& r);
  void RefuseListChangeOnServer(ConnectionId conn, NetReader& r);

  std::unique_ptr<NetServer> server_;
  std::unique_ptr<MessageDispatcher> serverDispatch_;
  std::vector<HostConnection> conns_;  // by connection id
  std::string sceneName_;              // the host's
  bool announceSceneOnLoad_ = false;   // ChangeServerScene: tell everyone once it is loaded
  AddressStrikes strikes_;             // connections cut off lately, by address
  int maxConnections_ = 0;             // the server's caps (NetServerConfig), held seats included
  int maxPerAddress_ = 0;


  // --- the peers list, for host migration: a module of its own (peers_list.h), plugged in
  PeersList peersList_{*this};

  // --- the object table (network_objects.cpp)
  struct SpawnHandlers {
    SpawnHandler spawn;
    UnspawnHandler unspawn;
  };
  NetObjectId NewNetId();
  void StartServerSide(NetworkIdentity& id);
  void ForgetObject(NetworkIdentity& id);
  void CollectSceneIdentities();
  void SpawnSceneObjects();
  void OnSceneLoaded(int index);
  bool ReadState(NetworkIdentity& id, NetReader& r, bool initial);
  NetworkBehaviour* BehaviourForCall(NetworkIdentity& id, const ComponentType& type) const;

  NetObjectTable serverObjects_;
  NetObjectTable clientObjects_;
  NetIdAllocator netIds_;
  std::unordered_map<AssetId, SpawnHandlers> spawnHandlers_;
  std::vector<NetworkIdentity*> sceneIdentities_;  // by scene id - 1, current scene
  std::vector<const Template*> templates_;

  // --- the replicator: what the host sends, tick by tick (replicator.h)
  Replicator replicator_{world_, settings_, serverObjects_, conns_, writer_, server_};
  double nextSendTime_ = 0.0;  // unscaled time of the next network tick

  // --- continuity: held objects, awaited owners, takeover, hand-back (network_continuity.cpp)

  void PromoteClientObjects();
  void HoldObjectsOf(ConnectionId conn, HostConnection& c);
  void ExpireHeldObjects();
  void ReleaseHeld(const AwaitedOwners::Group& gone);
  void MakeRoomForNewcomer(ConnectionId conn);
  void HandleClaim(ConnectionId conn, NetReader& r);
  bool Probe(const NetAddress& target);
  void ServiceProbe();
  void ServiceReturnProbe();
  void HandBackToLostHost();

  AwaitedOwners awaited_;  // objects whose owner has not come back yet
  // Host that took over from a host whose link broke: while that host (the origin, see
  // host_link.h) may hold its objects, it keeps asking whether that host is still there, and
  // hands the match back if so. promotedIds_ are the objects it kept from that host. A
  // client at another host than its origin asks the same with the same probe.
  bool probing_ = false;
  std::unique_ptr<NetClient> probe_;
  double probeAttemptStart_ = 0.0;
  std::vector<NetObjectId> promotedIds_;

  // --- the client link: joining, applying the host's messages, upstream (network_client_link.cpp)
  bool ConnectClient(const NetAddress& host, const NetClientConfig& config);
  void WireClientHandlers();
  void ClientReceive(std::span<const uint8_t> bytes, NetChannel channel);
  void OnClientTransportConnect();
  void ForgetClientWorld();
  void HandleSceneMessage(NetReader& r);
  void HandleSpawn(NetReader& r, bool sceneObject);
  void HandleUnspawn(NetReader& r);
  void RemoveClientObject(NetworkIdentity& id);
  void StartClientSide(NetworkIdentity& id);
  void HandleState(NetReader& r);
  void HandleRpc(NetReader& r);
  void HandleListChange(NetReader& r);
  void HandleActive(NetReader& r);
  void SendUpstream();
  void QueueDatagramMessage(NetChannel channel);

  std::unique_ptr<NetClient> client_;
  NetClientConfig clientConfig_;  // of the last remote StartClient
  std::unique_ptr<MessageDispatcher> clientDispatch_;
  bool localClient_ = false;
  bool clientLoadedScene_ = false;
  bool clientReady_ = false;
  bool stoppingClient_ = false;    // our own disconnect is no loss of the host
  bool keepSceneOnStop_ = false;   // the next StopClient keeps the world (a host loss)
  uint32_t clientLinks_ = 0;       // links opened so far (a new link starts a module's stream afresh)
  LinkDictionary hostDictionary_;  // what the host named since its last scene
  std::string clientSceneName_;
  std::vector<NetworkIdentity*> localPlayers_;
  // This connection's id and challenge at its host; after a host loss that kept the scene,
  // the id is the one to claim this device's objects back for.
  ConnectionId hostConnectionId_ = kNoConnection;
  uint64_t hostChallenge_ = 0;
  std::vector<uint8_t> devicePrivateKey_;  // see SetDeviceKey
  OwnerKey deviceOwnerKey_{};
  // What this client sends its host: gathered until a tick, then held for the host's next
  // datagram, whose acknowledgement carries it (or one tick at most).
  MessageBatch clientReliable_;
  MessageBatch clientUnreliable_;
  bool upstreamHeld_ = false;
  double upstreamHeldSince_ = 0.0;
  // Over ENet, the reliable messages (commands among them) wait here instead, and each
  // upstream datagram is one of this channel, acknowledging the host's.
  bool clientDatagrams_ = false;
  DatagramChannel channel_;
  // When the host's latest message arrived (unscaled time). Over WebSocket the upstream
  // leaves a quarter tick after it instead of at once (see OnFrameEnd).
  double hostMessageAt_ = -1.0;

  // --- the host link after a loss: which hosts to try, until when (network_host_link.cpp)
  void OnClientTransportDisconnect(DisconnectReason reason);
  bool OtherPeersKnown(ConnectionId self) const;
  void BeginRejoin(ConnectionId previous, uint64_t key, bool linkBroke);
  void ServiceLostHost();
  void GiveUpRejoin(DisconnectReason reason);

  HostLink hostLink_;  // see host_link.h

  // --- remote calls (network_identity.cpp)
  std::vector<uint8_t> rpcArgs_;  // a remote call's arguments, run on a host that does not play

  friend class NetworkIdentity;
  friend class NetworkBehaviour;
};

}  // namespace platform
