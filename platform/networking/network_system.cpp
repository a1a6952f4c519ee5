#include "platform/networking/network_system.h"

#include <algorithm>
#include <cmath>

#include "platform/networking/sync_list.h"

namespace platform {
namespace {

constexpr uint8_t kSpawnOwned = 1;      // the receiving client owns this object
constexpr size_t kMaxExtraMessage = 1024;
constexpr int kMaxPlayerSlots = 8;

// Names of message types in log lines.
const char* const kMessageNames[] = {"", "scene", "ready", "add player", "spawn", "spawn scene object",
                                     "unspawn", "state", "command", "remote call", "list change",
                                     "pose", "pose relay", "spawn done"};

void WriteRotation(NetWriter& w, const Quat& q) {
  w.WriteFloat(q.w);
  w.WriteFloat(q.x);
  w.WriteFloat(q.y);
  w.WriteFloat(q.z);
}

Quat ReadRotation(NetReader& r) {
  const float w = r.ReadFloat(), x = r.ReadFloat(), y = r.ReadFloat(), z = r.ReadFloat();
  Quat q(w, x, y, z);
  const float len = glm::length(q);
  if (!(len > 0.5f && len < 1.5f)) {
    r.Fail();  // not a rotation: refuse rather than feed NaNs to the scene
    return IdentityRotation();
  }
  return q / len;
}

NetId128 ToNet(const AssetId& id) { return {id.lo, id.hi}; }
AssetId FromNet(const NetId128& id) { return {id.high, id.low}; }

}  // namespace

NetworkSystem& NetworkSystem::Of(World& world) {
  if (NetworkSystem* existing = world.Instance<NetworkSystem>()) return *existing;
  auto system = std::make_unique<NetworkSystem>(world);
  NetworkSystem* raw = system.get();
  world.OwnSystem(std::move(system));
  world.ClaimInstance(raw, InstancePolicy::FirstWins);
  return *raw;
}

NetworkSystem::NetworkSystem(World& world) : world_(world) {
  sceneLoadedSub_ = world_.sceneLoaded().Add([this](int index) { OnSceneLoaded(index); });
}

NetworkSystem::~NetworkSystem() {
  world_.sceneLoaded().Remove(sceneLoadedSub_);
  if (client_) client_.reset();
  if (server_) server_.reset();
}

NetworkSystem::ConnState* NetworkSystem::Conn(ConnectionId conn) {
  return conn < conns_.size() && conns_[conn].open ? &conns_[conn] : nullptr;
}
const NetworkSystem::ConnState* NetworkSystem::Conn(ConnectionId conn) const {
  return conn < conns_.size() && conns_[conn].open ? &conns_[conn] : nullptr;
}

void NetworkSystem::RefuseLog(const std::string& text) const {
  if (settings_.logErrors) LogError(text);
}

// ---------------------------------------------------------------------------------------
// Server

bool NetworkSystem::StartServer(const NetServerConfig& config, std::string sceneName) {
  if (server_) {
    LogError("StartServer: a server is already running.");
    return false;
  }
  NetServerConfig c = config;
  c.protocolId = NetworkProtocolId();
  c.timeoutMs = settings_.timeoutMs;
  auto server = std::make_unique<NetServer>();
  NetEvents events;
  events.onConnect = [this](ConnectionId id) { OnServerConnect(id); };
  events.onDisconnect = [this](ConnectionId id, DisconnectReason) { OnServerDisconnect(id); };
  events.onReceive = [this](ConnectionId id, NetChannel, std::span<const uint8_t> bytes) {
    ServerReceive(id, bytes);
  };
  server->SetEvents(std::move(events));
  if (!server->Start(c)) return false;
  server_ = std::move(server);
  conns_.assign(static_cast<size_t>(server_->connectionIdLimit()), ConnState{});
  DispatcherConfig dc;
  dc.connectionSlots = server_->connectionIdLimit();
  serverDispatch_ = std::make_unique<MessageDispatcher>(dc);
  serverDispatch_->SetKickHandler([this](ConnectionId id, std::string_view reason) {
    if (id == kLocalConnection) {
      // The host's own client lives in this process: a fault there is a bug to report, and
      // cutting it off would end the host's own game.
      LogError("The host's own client sends malformed messages: " + std::string(reason));
      return;
    }
    LogWarning("Disconnecting connection " + std::to_string(id) + ": " + std::string(reason));
    server_->Disconnect(id);
  });
  WireServerHandlers();
  sceneName_ = std::move(sceneName);
  // Objects a client held before (host migration) carry on under their ids as host objects.
  for (auto& [id, identity] : clientObjects_) {
    identity->isServer_ = true;
    serverObjects_[id] = identity;
    nextNetId_ = std::max(nextNetId_, id + 1);
  }
  // The scene already loaded (when it is the one to play) has its objects spawned now; a
  // scene loaded later spawns its own when it arrives.
  CollectSceneIdentities();
  SpawnSceneObjects();
  return true;
}

void NetworkSystem::StopServer() {
  if (!server_) return;
  if (servicing_) {
    stopServerRequested_ = true;  // not from inside the server's own callbacks
    return;
  }
  server_->Stop();
  server_.reset();
  serverDispatch_.reset();
  for (auto& [id, identity] : serverObjects_) {
    identity->isServer_ = false;
    identity->serverStarted_ = false;
  }
  serverObjects_.clear();
  conns_.clear();
}

uint16_t NetworkSystem::serverPort() const { return server_ ? server_->port() : 0; }

std::span<const ConnectionId> NetworkSystem::connections() const {
  return server_ ? server_->connections() : std::span<const ConnectionId>{};
}

bool NetworkSystem::IsReady(ConnectionId conn) const {
  const ConnState* c = Conn(conn);
  return c && c->ready;
}

const std::vector<NetObjectId>& NetworkSystem::OwnedObjects(ConnectionId conn) const {
  static const std::vector<NetObjectId> none;
  const ConnState* c = Conn(conn);
  return c ? c->owned : none;
}

NetworkIdentity* NetworkSystem::PlayerInSlot(ConnectionId conn, int slot) const {
  const ConnState* c = Conn(conn);
  if (!c || slot < 0 || slot >= static_cast<int>(c->players.size())) return nullptr;
  return FindServerObject(c->players[static_cast<size_t>(slot)]);
}

int NetworkSystem::PlayerSlotCount(ConnectionId conn) const {
  const ConnState* c = Conn(conn);
  return c ? static_cast<int>(c->players.size()) : 0;
}

std::optional<NetAddress> NetworkSystem::PeerAddress(ConnectionId conn) const {
  return server_ ? server_->peerAddress(conn) : std::nullopt;
}

NetTraffic NetworkSystem::Traffic(ConnectionId conn) const {
  return server_ ? server_->traffic(conn) : NetTraffic{};
}

void NetworkSystem::OnServerConnect(ConnectionId conn) {
  if (conn >= conns_.size()) return;
  conns_[conn] = ConnState{};
  conns_[conn].open = true;
  serverDispatch_->ResetConnection(conn);
  if (conn != kLocalConnection) {
    const auto address = server_->peerAddress(conn);
    LogInfo("Client " + std::to_string(conn) + " joined from " + (address ? address->ToString() : "?") + ".");
  }
  // Tell the newcomer which scene the match plays in; it answers Ready once loaded.
  NetWriter& w = BeginMessage(kMsgScene);
  w.WriteString(sceneName_);
  SendToConnection(conn, NetChannel::Reliable);
  if (listener_.serverConnect) listener_.serverConnect(conn);
}

void NetworkSystem::OnServerDisconnect(ConnectionId conn) {
  ConnState* c = Conn(conn);
  if (!c) return;
  if (listener_.serverDisconnect) listener_.serverDisconnect(conn);
  // Default handling: the connection's objects leave the match with it.
  std::vector<NetObjectId> owned = std::move(c->owned);
  c->open = false;
  for (NetObjectId id : owned) {
    if (NetworkIdentity* identity = FindServerObject(id)) Destroy(identity->object());
  }
  conns_[conn] = ConnState{};
}

void NetworkSystem::Disconnect(ConnectionId conn) {
  if (server_) server_->Disconnect(conn);
}

void NetworkSystem::SetClientReady(ConnectionId conn) {
  ConnState* c = Conn(conn);
  if (!c || c->ready) return;
  c->ready = true;
  SpawnObjectsFor(conn);
}

void NetworkSystem::StartServerSide(NetworkIdentity& id) {
  id.isServer_ = true;
  if (id.serverStarted_) return;
  id.serverStarted_ = true;
  for (NetworkBehaviour* b : id.behaviours_) b->OnStartServer();
}

bool NetworkSystem::Spawn(Object& object, ConnectionId owner) {
  if (!server_) {
    LogError("Spawn of '" + object.name() + "': no server is running.");
    return false;
  }
  auto* id = object.GetComponent<NetworkIdentity>();
  if (!id) {
    LogError("Spawn of '" + object.name() + "': the object has no NetworkIdentity.");
    return false;
  }
  if (id->netId_ != 0 && serverObjects_.count(id->netId_)) return true;  // already spawned
  id->netId_ = nextNetId_++;
  id->owner_ = owner;
  serverObjects_[id->netId_] = id;
  if (ConnState* c = Conn(owner)) c->owned.push_back(id->netId_);
  StartServerSide(*id);
  for (ConnectionId conn : server_->connections()) {
    if (IsReady(conn)) WriteSpawn(*id, conn);
  }
  return true;
}

void NetworkSystem::Unspawn(Object& object) {
  auto* id = object.GetComponent<NetworkIdentity>();
  if (!id || id->netId_ == 0 || !serverObjects_.count(id->netId_)) return;
  const NetObjectId netId = id->netId_;
  if (server_) {
    NetWriter& w = BeginMessage(kMsgUnspawn);
    w.WritePacked(netId);
    SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/true);
  }
  for (NetworkBehaviour* b : id->behaviours_) b->OnNetworkDestroy();
  ForgetObject(*id);
}

void NetworkSystem::Destroy(Object& object) {
  Unspawn(object);
  world_.Destroy(&object);
}

void NetworkSystem::ForgetObject(NetworkIdentity& id) {
  const NetObjectId netId = id.netId_;
  if (netId == 0) return;
  serverObjects_.erase(netId);
  auto it = clientObjects_.find(netId);
  if (it != clientObjects_.end() && it->second == &id) clientObjects_.erase(it);
  if (ConnState* c = Conn(id.owner_)) {
    auto& owned = c->owned;
    owned.erase(std::remove(owned.begin(), owned.end(), netId), owned.end());
    for (auto& p : c->players) {
      if (p == netId) p = 0;
    }
  }
  for (auto& p : localPlayers_) {
    if (p == &id) p = nullptr;
  }
  id.netId_ = 0;
  id.isServer_ = false;
  id.isClient_ = false;
  id.isLocalPlayer_ = false;
  id.serverStarted_ = false;
  id.clientStarted_ = false;
  id.owner_ = kNoConnection;
  id.playerSlot_ = -1;
}

bool NetworkSystem::AddPlayerForConnection(ConnectionId conn, Object& player, int slot) {
  ConnState* c = Conn(conn);
  auto* id = player.GetComponent<NetworkIdentity>();
  if (!c || !id || slot < 0 || slot >= kMaxPlayerSlots) {
    RefuseLog("AddPlayerForConnection: no such connection, slot or identity.");
    return false;
  }
  if (c->players.size() <= static_cast<size_t>(slot)) c->players.resize(static_cast<size_t>(slot) + 1, 0);
  id->playerSlot_ = slot;
  if (!Spawn(player, conn)) return false;
  c->players[static_cast<size_t>(slot)] = id->netId_;
  return true;
}

bool NetworkSystem::WriteState(NetworkIdentity& id, NetWriter& w, bool initial) {
  bool wrote = false;
  for (NetworkBehaviour* b : id.behaviours_) wrote |= b->OnSerialize(w, initial);
  return wrote;
}

bool NetworkSystem::ReadState(NetworkIdentity& id, NetReader& r, bool initial) {
  for (NetworkBehaviour* b : id.behaviours_) {
    b->OnDeserialize(r, initial);
    if (!r.ok()) return false;
  }
  return true;
}

void NetworkSystem::WriteSpawn(NetworkIdentity& id, ConnectionId to) {
  const bool scene = id.sceneId_ != 0;
  stateWriter_.Clear();
  WriteState(id, stateWriter_, /*initial=*/true);
  NetWriter& w = BeginMessage(scene ? kMsgSpawnScene : kMsgSpawn);
  w.WritePacked(id.netId_);
  if (scene) {
    w.WritePacked(id.sceneId_);
  } else {
    w.WriteId128(ToNet(id.assetId_));
  }
  w.WriteU8(id.owner_ == to ? kSpawnOwned : 0);
  w.WriteU8(static_cast<uint8_t>(id.playerSlot_ < 0 ? 0xFF : id.playerSlot_));
  w.WriteVec3(id.object().position());
  WriteRotation(w, id.object().rotation());
  w.WritePacked(static_cast<uint32_t>(stateWriter_.size()));
  w.WriteBytes(stateWriter_.bytes());
  SendToConnection(to, NetChannel::Reliable);
}

void NetworkSystem::SpawnObjectsFor(ConnectionId conn) {
  // Spawn in id order so that references to earlier objects resolve on arrival.
  std::vector<NetObjectId> ids;
  ids.reserve(serverObjects_.size());
  for (auto& [netId, identity] : serverObjects_) {
    if (identity->object().activeInHierarchy() || identity->sceneId_ != 0) ids.push_back(netId);
  }
  std::sort(ids.begin(), ids.end());
  for (NetObjectId netId : ids) WriteSpawn(*serverObjects_[netId], conn);
  BeginMessage(kMsgSpawnDone);
  SendToConnection(conn, NetChannel::Reliable);
}

void NetworkSystem::CollectSceneIdentities() {
  sceneIdentities_.clear();
  // Scene order is the same on every device, so the n-th identity is scene object n.
  std::vector<NetworkIdentity*> found;
  // Only identities the scene data placed count; objects created at run time below scene
  // objects (a pool's resting instances) are spawned when they are used.
  for (Object* root : world_.roots()) {
    root->GetComponentsInChildren(found, /*includeInactive=*/true);
    for (NetworkIdentity* id : found) {
      if (id->netId_ == 0 && id->object().scene() == world_.activeScene() && world_.activeScene() >= 0) {
        sceneIdentities_.push_back(id);
      }
    }
  }
  for (size_t i = 0; i < sceneIdentities_.size(); ++i) {
    sceneIdentities_[i]->sceneId_ = static_cast<uint32_t>(i + 1);
  }
}

void NetworkSystem::SpawnSceneObjects() {
  for (NetworkIdentity* id : sceneIdentities_) {
    if (id->netId_ != 0) continue;
    id->netId_ = nextNetId_++;
    serverObjects_[id->netId_] = id;
    StartServerSide(*id);
  }
}

void NetworkSystem::OnSceneLoaded(int /*index*/) {
  CollectSceneIdentities();
  if (server_) {
    SpawnSceneObjects();
    return;
  }
  if (client_) {
    // Scene objects wait, switched off, until the host spawns them.
    for (NetworkIdentity* id : sceneIdentities_) id->object().SetActive(false);
  }
}

// ---------------------------------------------------------------------------------------
// Client

bool NetworkSystem::StartClient(const NetAddress& host, const NetClientConfig& config) {
  if (client_) {
    LogError("StartClient: a client is already running.");
    return false;
  }
  NetClientConfig c = config;
  c.protocolId = NetworkProtocolId();
  c.timeoutMs = settings_.timeoutMs;
  client_ = std::make_unique<NetClient>();
  client_->SetConfig(c);
  WireClientHandlers();
  if (!client_->Connect(host)) {
    client_.reset();
    return false;
  }
  localClient_ = false;
  return true;
}

bool NetworkSystem::StartLocalClient() {
  if (client_ || !server_) {
    LogError("StartLocalClient: needs a running server and no client.");
    return false;
  }
  client_ = std::make_unique<NetClient>();
  WireClientHandlers();
  if (!client_->ConnectLocal(*server_)) {
    client_.reset();
    return false;
  }
  localClient_ = true;
  return true;
}

void NetworkSystem::WireClientHandlers() {
  NetEvents events;
  events.onConnect = [this](ConnectionId) { OnClientTransportConnect(); };
  events.onDisconnect = [this](ConnectionId, DisconnectReason reason) { OnClientTransportDisconnect(reason); };
  events.onConnectFailed = [this](DisconnectReason reason) { OnClientTransportDisconnect(reason); };
  events.onReceive = [this](ConnectionId, NetChannel, std::span<const uint8_t> bytes) { ClientReceive(bytes); };
  client_->SetEvents(std::move(events));
  DispatcherConfig dc;
  dc.connectionSlots = 1;
  // The host sends far more than a client: a full world on joining, poses every tick.
  dc.messagesPerSecond = 20000.0;
  dc.messageBurst = 100000.0;
  dc.bytesPerSecond = 8.0 * 1024 * 1024;
  dc.byteBurst = 32.0 * 1024 * 1024;
  clientDispatch_ = std::make_unique<MessageDispatcher>(dc);
  clientDispatch_->SetKickHandler([this](ConnectionId, std::string_view reason) {
    LogWarning("Leaving a host that sends malformed messages: " + std::string(reason));
    if (client_) client_->Disconnect();
  });
  auto reg = [this](MessageType type, auto fn, MessageLength len = MessageLength::Exact) {
    clientDispatch_->Register(type, kMessageNames[type], [this, fn](ConnectionId, NetReader& r) { (this->*fn)(r); }, len);
  };
  reg(kMsgScene, &NetworkSystem::HandleSceneMessage);
  clientDispatch_->Register(kMsgSpawn, "spawn", [this](ConnectionId, NetReader& r) { HandleSpawn(r, false); });
  clientDispatch_->Register(kMsgSpawnScene, "spawn scene object", [this](ConnectionId, NetReader& r) { HandleSpawn(r, true); });
  reg(kMsgUnspawn, &NetworkSystem::HandleUnspawn);
  reg(kMsgState, &NetworkSystem::HandleState);
  reg(kMsgRpc, &NetworkSystem::HandleRpc, MessageLength::Exact);
  reg(kMsgListChange, &NetworkSystem::HandleListChange);
  clientDispatch_->Register(kMsgSpawnDone, "spawn done", [](ConnectionId, NetReader&) {});
  clientDispatch_->Register(kMsgPoseRelay, "pose relay", [this](ConnectionId, NetReader& r) {
    if (poseRelayHandler_) poseRelayHandler_(r);
    else r.ReadBytes(r.remaining());
  });
  clientDispatch_->Register(kMsgCommand, "command", [](ConnectionId, NetReader& r) {
    const RemoteCall* call = FindRemoteCall(RemoteCallKind::Command, r.ReadPacked());
    LogError("Command " + std::string(call ? call->name : "?") + " called on client.");
    r.ReadBytes(r.remaining());
  }, MessageLength::AllowTrailing);
}

void NetworkSystem::WireServerHandlers() {
  serverDispatch_->Register(kMsgReady, "ready", [this](ConnectionId conn, NetReader&) {
    SetClientReady(conn);
    if (listener_.serverReady) listener_.serverReady(conn);
  });
  serverDispatch_->Register(kMsgAddPlayer, "add player", [this](ConnectionId conn, NetReader& r) {
    const uint8_t slot = r.ReadU8();
    const uint32_t length = r.ReadPacked();
    if (!r.ok() || length > kMaxExtraMessage) {
      r.Fail();
      return;
    }
    const auto extra = r.ReadBytes(length);
    if (!r.Complete()) return;
    if (!listener_.serverAddPlayer) {
      RefuseLog("A client asked for a player, but this host creates none.");
      return;
    }
    NetReader extraReader(extra);
    listener_.serverAddPlayer(conn, slot, length > 0 ? &extraReader : nullptr);
  });
  serverDispatch_->Register(kMsgCommand, "command",
                            [this](ConnectionId conn, NetReader& r) { ServerCommand(conn, r); });
  serverDispatch_->Register(kMsgPose, "pose", [this](ConnectionId conn, NetReader& r) {
    if (poseHandler_) poseHandler_(conn, r);
    else r.ReadBytes(r.remaining());
  });
  serverDispatch_->Register(kMsgRpc, "remote call", [](ConnectionId, NetReader& r) {
    const RemoteCall* call = FindRemoteCall(RemoteCallKind::Rpc, r.ReadPacked());
    LogError("RPC " + std::string(call ? call->name : "?") + " called on server.");
    r.ReadBytes(r.remaining());
  }, MessageLength::AllowTrailing);
}

void NetworkSystem::ServerReceive(ConnectionId conn, std::span<const uint8_t> bytes) {
  const bool outer = !servicing_;
  servicing_ = true;  // a handler that stops the server or client must not free it under us
  serverDispatch_->Dispatch(conn, bytes, NetNowSeconds());
  if (outer) {
    servicing_ = false;
    RunDeferredStops();
  }
}

void NetworkSystem::ClientReceive(std::span<const uint8_t> bytes) {
  if (!clientDispatch_) return;
  const bool outer = !servicing_;
  servicing_ = true;
  clientDispatch_->Dispatch(0, bytes, NetNowSeconds());
  if (outer) {
    servicing_ = false;
    RunDeferredStops();
  }
}

void NetworkSystem::RunDeferredStops() {
  if (stopClientRequested_) {
    stopClientRequested_ = false;
    StopClient();
  }
  if (stopServerRequested_) {
    stopServerRequested_ = false;
    StopServer();
  }
}

void NetworkSystem::ServerCommand(ConnectionId conn, NetReader& r) {
  const uint32_t callId = r.ReadPacked();
  const NetObjectId netId = r.ReadPacked();
  if (!r.ok()) return;
  const RemoteCall* call = FindRemoteCall(RemoteCallKind::Command, callId);
  if (!call) {
    r.Fail();  // unknown command: a malformed message
    return;
  }
  NetworkIdentity* id = FindServerObject(netId);
  if (!id) {
    // The object left the match while the command was on its way: not the sender's fault.
    r.ReadBytes(r.remaining());
    return;
  }
  if (id->owner_ != conn) {
    LogWarning("Command " + call->name + " refused: connection " + std::to_string(conn) +
               " does not own object " + std::to_string(netId) + ".");
    r.ReadBytes(r.remaining());
    return;
  }
  NetworkBehaviour* target = BehaviourForCall(*id, *call->type);
  if (!target) {
    r.Fail();
    return;
  }
  call->handler(*target, r);
}

void NetworkSystem::HandleRpc(NetReader& r) {
  const uint32_t callId = r.ReadPacked();
  const NetObjectId netId = r.ReadPacked();
  if (!r.ok()) return;
  const RemoteCall* call = FindRemoteCall(RemoteCallKind::Rpc, callId);
  if (!call) {
    r.Fail();
    return;
  }
  NetworkIdentity* id = FindClientObject(netId);
  NetworkBehaviour* target = id ? BehaviourForCall(*id, *call->type) : nullptr;
  if (!target) {
    r.ReadBytes(r.remaining());  // the object is gone here already
    return;
  }
  call->handler(*target, r);
}

void NetworkSystem::StopClient() {
  if (!client_) return;
  if (servicing_) {
    stopClientRequested_ = true;  // not from inside the client's own callbacks
    return;
  }
  client_->Disconnect();
  client_->Flush();  // the host hears of it now rather than by timeout
  client_.reset();
  clientDispatch_.reset();
  const bool wasLocal = localClient_;
  localClient_ = false;
  clientLoadedScene_ = false;
  clientReady_ = false;
  clientConnectedFlag_ = false;
  localPlayers_.clear();
  if (!wasLocal) {
    for (auto& [id, identity] : clientObjects_) {
      identity->isClient_ = false;
      identity->clientStarted_ = false;
    }
  } else {
    for (auto& [id, identity] : clientObjects_) {
      identity->isClient_ = false;
      identity->isLocalPlayer_ = false;
      identity->clientStarted_ = false;
    }
  }
  clientObjects_.clear();
  if (listener_.clientStopped) listener_.clientStopped();
}

bool NetworkSystem::clientConnected() const {
  return client_ && client_->state() == NetClient::State::Connected;
}

ConnectionId NetworkSystem::clientConnection() const {
  return client_ ? client_->connectionId() : kNoConnection;
}

void NetworkSystem::OnClientTransportConnect() {
  clientConnectedFlag_ = true;
  clientLoadedScene_ = false;
  // The host follows up with the scene; the manager hears of the connection once it loaded.
}

void NetworkSystem::OnClientTransportDisconnect(DisconnectReason reason) {
  clientConnectedFlag_ = false;
  if (listener_.clientDisconnect) listener_.clientDisconnect(reason);
}

void NetworkSystem::ClientReady() {
  if (!clientConnected() || clientReady_) return;
  clientReady_ = true;
  BeginMessage(kMsgReady);
  SendToServer(NetChannel::Reliable);
}

void NetworkSystem::ClientAddPlayer(int slot, std::span<const uint8_t> extraMessage) {
  if (!clientConnected()) return;
  if (slot < 0 || slot >= kMaxPlayerSlots || extraMessage.size() > kMaxExtraMessage) {
    LogError("ClientAddPlayer: slot or extra message out of range.");
    return;
  }
  NetWriter& w = BeginMessage(kMsgAddPlayer);
  w.WriteU8(static_cast<uint8_t>(slot));
  w.WritePacked(static_cast<uint32_t>(extraMessage.size()));
  w.WriteBytes(extraMessage);
  SendToServer(NetChannel::Reliable);
}

void NetworkSystem::HandleSceneMessage(NetReader& r) {
  std::string name;
  r.ReadString(name);
  if (!r.Complete()) return;
  if (!localClient_ && name != world_.activeSceneName()) {
    const int index = world_.content().SceneIndex(name);
    if (index < 0) {
      LogError("The host plays scene '" + name + "', which this build does not have.");
      StopClient();  // deferred: we are inside the client's own message handling
      return;
    }
    world_.LoadSceneImmediately(index);
  }
  clientSceneName_ = name;
  clientLoadedScene_ = true;
  const ConnectionId conn = clientConnection();
  if (listener_.clientConnect) listener_.clientConnect(conn);
  if (listener_.clientSceneChanged) listener_.clientSceneChanged(conn);
}

void NetworkSystem::StartClientSide(NetworkIdentity& id) {
  id.isClient_ = true;
  if (!id.clientStarted_) {
    id.clientStarted_ = true;
    for (NetworkBehaviour* b : id.behaviours_) b->OnStartClient();
  }
  if (id.pendingOwner_ && !id.isLocalPlayer_) {
    id.pendingOwner_ = false;
    if (id.playerSlot_ >= 0) {
      id.isLocalPlayer_ = true;
      if (localPlayers_.size() <= static_cast<size_t>(id.playerSlot_)) {
        localPlayers_.resize(static_cast<size_t>(id.playerSlot_) + 1, nullptr);
      }
      localPlayers_[static_cast<size_t>(id.playerSlot_)] = &id;
      LogInfo("Local player '" + id.object().name() + "' started as object " + std::to_string(id.netId_) + ".");
      for (NetworkBehaviour* b : id.behaviours_) b->OnStartLocalPlayer();
    }
  }
}

void NetworkSystem::HandleSpawn(NetReader& r, bool sceneObject) {
  const NetObjectId netId = r.ReadPacked();
  uint32_t sceneId = 0;
  AssetId assetId;
  if (sceneObject) {
    sceneId = r.ReadPacked();
  } else {
    assetId = FromNet(r.ReadId128());
  }
  const uint8_t flags = r.ReadU8();
  const uint8_t slot = r.ReadU8();
  const Vec3 position = r.ReadVec3();
  const Quat rotation = ReadRotation(r);
  const uint32_t stateBytes = r.ReadPacked();
  const auto state = r.ReadBytes(stateBytes);
  if (!r.Complete() || netId == 0 || !std::isfinite(position.x) || !std::isfinite(position.y) ||
      !std::isfinite(position.z)) {
    r.Fail();
    return;
  }

  NetworkIdentity* id = nullptr;
  if (localClient_) {
    // The host's own client shares the host's objects.
    id = FindServerObject(netId);
    if (!id) return;  // gone again before this message was read
  } else if (NetworkIdentity* known = FindClientObject(netId)) {
    id = known;  // a re-sent spawn (new host after migration): refresh it
  } else if (sceneObject) {
    if (sceneId == 0 || sceneId > sceneIdentities_.size()) {
      LogWarning("Spawn of unknown scene object " + std::to_string(sceneId) + " ignored.");
      return;
    }
    id = sceneIdentities_[sceneId - 1];
    id->object().SetPositionAndRotation(position, rotation);
    id->object().SetActive(true);
  } else {
    Object* object = nullptr;
    if (auto it = spawnHandlers_.find(assetId); it != spawnHandlers_.end() && it->second.spawn) {
      object = it->second.spawn(position, rotation, assetId);
    } else {
      const Template* tmpl = nullptr;
      for (const Template* t : templates_) {
        if (t->assetId() == assetId) tmpl = t;
      }
      if (!tmpl) {
        LogError("Spawn of asset " + assetId.ToString() + ": no spawn handler or registered template.");
        return;
      }
      object = world_.Instantiate(*tmpl, position, rotation);
    }
    id = object ? object->GetComponent<NetworkIdentity>() : nullptr;
    if (!id) {
      LogError("Spawn of asset " + assetId.ToString() + " made no networked object.");
      if (object && !spawnHandlers_.count(assetId)) world_.Destroy(object);
      return;
    }
    id->assetId_ = assetId;
  }

  id->netId_ = netId;
  clientObjects_[netId] = id;
  if (!localClient_) {
    id->playerSlot_ = slot == 0xFF ? -1 : slot;
    NetReader stateReader(state);
    if (!ReadState(*id, stateReader, /*initial=*/true) || !stateReader.Complete()) {
      LogWarning("Spawn of object " + std::to_string(netId) + " carried unreadable state.");
    }
    for (NetworkBehaviour* b : id->behaviours_) b->PreStartClient();
  }
  if (flags & kSpawnOwned) id->pendingOwner_ = true;
  StartClientSide(*id);
}

void NetworkSystem::HandleUnspawn(NetReader& r) {
  const NetObjectId netId = r.ReadPacked();
  if (!r.Complete()) return;
  if (localClient_) return;  // the host already took its object back
  NetworkIdentity* id = FindClientObject(netId);
  if (!id) return;
  for (NetworkBehaviour* b : id->behaviours_) b->OnNetworkDestroy();
  Object& object = id->object();
  const AssetId assetId = id->assetId_;
  const bool sceneObject = id->sceneId_ != 0;
  ForgetObject(*id);
  if (sceneObject) {
    object.SetActive(false);
  } else if (auto it = spawnHandlers_.find(assetId); it != spawnHandlers_.end() && it->second.unspawn) {
    it->second.unspawn(object);
  } else {
    world_.Destroy(&object);
  }
}

void NetworkSystem::HandleState(NetReader& r) {
  const NetObjectId netId = r.ReadPacked();
  if (!r.ok()) return;
  if (localClient_) {
    r.ReadBytes(r.remaining());
    return;
  }
  NetworkIdentity* id = FindClientObject(netId);
  if (!id) {
    r.ReadBytes(r.remaining());  // an object this client no longer has: nothing to apply
    return;
  }
  ReadState(*id, r, /*initial=*/false);
}

NetworkBehaviour* NetworkSystem::BehaviourForCall(NetworkIdentity& id, const ComponentType& type) const {
  for (NetworkBehaviour* b : id.behaviours_) {
    if (type.isInstance(*b)) return b;
  }
  return nullptr;
}

void NetworkSystem::HandleListChange(NetReader& r) {
  const NetObjectId netId = r.ReadPacked();
  const auto listId = static_cast<int32_t>(r.ReadPacked());
  if (!r.ok()) return;
  NetworkIdentity* id = localClient_ ? nullptr : FindClientObject(netId);
  if (!id) {
    r.ReadBytes(r.remaining());
    return;
  }
  for (NetworkBehaviour* b : id->behaviours_) {
    for (SyncListBase* list : b->syncLists_) {
      if (list->listId() == listId) {
        if (!list->ApplyChange(r)) r.Fail();
        return;
      }
    }
  }
  r.Fail();  // no such list on that object
}

// ---------------------------------------------------------------------------------------
// Sending

NetWriter& NetworkSystem::BeginMessage(MessageType type) {
  WriteMessageHeader(writer_, type);
  return writer_;
}

void NetworkSystem::SendToServer(NetChannel channel) {
  if (client_) client_->Send(channel, writer_.bytes());
}

void NetworkSystem::SendToConnection(ConnectionId conn, NetChannel channel) {
  if (server_) server_->Send(conn, channel, writer_.bytes());
}

void NetworkSystem::SendToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except) {
  if (!server_) return;
  for (ConnectionId conn : server_->connections()) {
    if (conn == except || !IsReady(conn)) continue;
    if (conn == kLocalConnection && !includeLocal) continue;
    server_->Send(conn, channel, writer_.bytes());
  }
}

void NetworkSystem::SendListChange(NetworkBehaviour& owner, SyncListBase& list, SyncListOp op,
                                   int index, const std::function<void(NetWriter&)>& writeItem) {
  NetWriter& w = BeginMessage(kMsgListChange);
  w.WritePacked(owner.netId());
  w.WritePacked(static_cast<uint32_t>(list.listId()));
  w.WriteU8(static_cast<uint8_t>(op));
  w.WritePacked(static_cast<uint32_t>(index));
  if (writeItem) writeItem(w);
  SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/false);
}

void NetworkSystem::SendDirtyState() {
  for (auto& [netId, id] : serverObjects_) {
    bool dirty = false;
    for (NetworkBehaviour* b : id->behaviours_) dirty |= b->dirtyBits_ != 0;
    if (!dirty) continue;
    NetWriter& w = BeginMessage(kMsgState);
    w.WritePacked(netId);
    WriteState(*id, w, /*initial=*/false);
    SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/false);
    for (NetworkBehaviour* b : id->behaviours_) b->ClearAllDirtyBits();
  }
}

// ---------------------------------------------------------------------------------------

void NetworkSystem::OnFrameStart() {
  // Stopping from inside a receive callback would pull the client out from under itself:
  // stops requested there happen once the transports returned.
  servicing_ = true;
  if (server_) server_->Service();
  if (client_) client_->Service();
  servicing_ = false;
  RunDeferredStops();
}

void NetworkSystem::OnFrameEnd() {
  if (server_ && world_.unscaledTime() + 1e-9 >= nextSendTime_) {
    nextSendTime_ = world_.unscaledTime() + settings_.sendInterval;
    SendDirtyState();
    if (poseTickHandler_) poseTickHandler_();
  }
  if (server_) server_->Flush();
  if (client_) client_->Flush();
}

void NetworkSystem::OnObjectDestroyed(Object& object) {
  auto* id = object.GetComponent<NetworkIdentity>();
  if (!id || id->netId_ == 0) return;
  if (id->isServer_ && server_) {
    NetWriter& w = BeginMessage(kMsgUnspawn);
    w.WritePacked(id->netId_);
    SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/true);
  }
  ForgetObject(*id);
}

NetworkIdentity* NetworkSystem::FindServerObject(NetObjectId id) const {
  auto it = serverObjects_.find(id);
  return it == serverObjects_.end() ? nullptr : it->second;
}

NetworkIdentity* NetworkSystem::FindClientObject(NetObjectId id) const {
  if (localClient_) return FindServerObject(id);
  auto it = clientObjects_.find(id);
  return it == clientObjects_.end() ? nullptr : it->second;
}

NetworkIdentity* NetworkSystem::FindObject(NetObjectId id) const {
  if (NetworkIdentity* s = FindServerObject(id)) return s;
  return FindClientObject(id);
}

void NetworkSystem::RegisterSpawnHandler(const AssetId& assetId, SpawnHandler spawn, UnspawnHandler unspawn) {
  spawnHandlers_[assetId] = {std::move(spawn), std::move(unspawn)};
}

void NetworkSystem::UnregisterSpawnHandler(const AssetId& assetId) { spawnHandlers_.erase(assetId); }

void NetworkSystem::RegisterTemplate(const Template& tmpl) {
  if (std::find(templates_.begin(), templates_.end(), &tmpl) == templates_.end()) {
    templates_.push_back(&tmpl);
  }
}

uint64_t NetworkSystem::StateHash(bool serverSide) const {
  const auto& table = serverSide ? serverObjects_ : (localClient_ ? serverObjects_ : clientObjects_);
  std::vector<NetObjectId> ids;
  for (auto& [netId, identity] : table) ids.push_back(netId);
  std::sort(ids.begin(), ids.end());
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  NetWriter w;
  for (NetObjectId netId : ids) {
    NetworkIdentity* id = table.at(netId);
    w.Clear();
    w.WritePacked(netId);
    for (NetworkBehaviour* b : id->behaviours_) b->OnSerialize(w, true);
    for (uint8_t byte : w.bytes()) mix(byte);
  }
  return hash;
}

}  // namespace platform
