// The host half of NetworkSystem: connections, spawning, scene objects and the handlers of
// what clients send.
#include "platform/networking/network_system.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/networking/network_messages.h"
#include "platform/networking/reconnect_key.h"
#include "platform/networking/sync_list.h"

namespace platform {

using namespace net_messages;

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
  events.onDisconnect = [this](ConnectionId id, DisconnectReason reason) { OnServerDisconnect(id, reason); };
  events.onReceive = [this](ConnectionId id, NetChannel, std::span<const uint8_t> bytes) {
    ServerReceive(id, bytes);
  };
  server->SetEvents(std::move(events));
  if (!server->Start(c)) return false;
  server_ = std::move(server);
  conns_.assign(static_cast<size_t>(server_->connectionIdLimit()), HostConnection{});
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
    server_->Disconnect(id, /*ban=*/true);  // the dispatcher logged why
  });
  WireServerHandlers();
  sceneName_ = std::move(sceneName);
  if (hostLink_.rejoining()) {
    // Taking over from a lost host. When its link broke, the break may have been this
    // device's own: until the window ends, it asks whether that host is still there, unless
    // it listens at that very address now (then the host is gone from it).
    const auto bound = NetAddress::Parse(c.bindAddress, server_->port());
    const bool ownAddress = bound && *bound == hostLink_.lastHost;
    probing_ = !ownAddress && hostLink_.targets(hostLink_.lastHost);
    hostLink_.End();
    probeAttemptStart_ = -std::numeric_limits<double>::infinity();
  }
  promotedIds_.clear();
  for (auto& [netId, identity] : clientObjects_) promotedIds_.push_back(netId);
  PromoteClientObjects();
  // The scene already loaded (when it is the one to play) has its objects spawned now; a
  // scene loaded later spawns its own when it arrives.
  CollectSceneIdentities();
  SpawnSceneObjects();
  return true;
}

// Host migration: the objects this device held as a client of the lost host carry on under
// their ids as host objects, and start as host objects (their host start runs). Objects a
// connection owned wait for their owner to reconnect and prove who it was; this device's own
// wait for its local client likewise.
void NetworkSystem::PromoteClientObjects() {
  const double deadline = settings_.reconnectWindow > 0.0 ? world_.unscaledTime() + settings_.reconnectWindow
                                                          : std::numeric_limits<double>::infinity();
  std::vector<NetObjectId> ids;
  ids.reserve(clientObjects_.size());
  for (auto& [netId, identity] : clientObjects_) ids.push_back(netId);
  std::sort(ids.begin(), ids.end());
  for (NetObjectId netId : ids) {
    NetworkIdentity* identity = clientObjects_[netId];
    serverObjects_[netId] = identity;
    netIds_.NoteInUse(netId);
    identity->sentActive_ = identity->object().activeSelf();
    identity->keptFromLostHost_ = false;
    // A player object already missing its owner at the lost host (held there for a broken
    // link, or itself taken over from an earlier host) cannot be claimed here, but waits
    // as long as the others before it leaves.
    if (identity->owner_ != kNoConnection || identity->playerSlot_ >= 0) {
      auto it = std::find_if(awaitedOwners_.begin(), awaitedOwners_.end(), [&](const AwaitedOwner& a) {
        return a.previousConnection == identity->owner_;
      });
      if (it == awaitedOwners_.end()) {
        awaitedOwners_.push_back({identity->owner_, identity->ownerProof_, {}, deadline, /*fromLostHost=*/true});
        it = awaitedOwners_.end() - 1;
      }
      it->objects.push_back(netId);
      identity->owner_ = kNoConnection;
    }
  }
  clientObjects_.clear();
  for (NetObjectId netId : ids) {
    if (NetworkIdentity* identity = FindServerObject(netId)) StartServerSide(*identity);
  }
}

std::vector<NetObjectId> NetworkSystem::ObjectsAwaitingOwner() const {
  std::vector<NetObjectId> out;
  for (const AwaitedOwner& a : awaitedOwners_) {
    for (NetObjectId id : a.objects) {
      if (FindServerObject(id)) out.push_back(id);
    }
  }
  return out;
}

// A player claims its objects back, after a host migration or a broken link: the key its
// connection was given must match the proof kept for it, so nobody can take another
// player's tank.
void NetworkSystem::HandleReconnect(ConnectionId conn, NetReader& r) {
  const uint32_t previous = r.ReadPacked();
  const uint64_t key = r.ReadU64();
  if (!r.Complete() || previous > 0xFFFFu) {
    r.Fail();
    return;
  }
  HostConnection* c = Conn(conn);
  if (!c) return;
  // Connection ids of a lost host and of this one may coincide: the proof picks the entry.
  const uint64_t proof = ReconnectProof(key);
  // A client notices a broken link sooner than its host does: one that comes back while its
  // old connection still looks open here is that same device (only it knows the key), so
  // the old connection is taken as broken now, and its objects held for the claim below.
  if (HostConnection* old = previous != conn ? Conn(static_cast<ConnectionId>(previous)) : nullptr;
      old && previous != kLocalConnection && key != 0 && old->reconnectKey == key) {
    const auto stale = static_cast<ConnectionId>(previous);
    if (listener_.serverConnectionBroken) listener_.serverConnectionBroken(stale);
    HoldObjectsOf(stale, *old);
    old->Close();
    peersChanged_ = true;
    server_->Disconnect(stale);
  }
  auto it = std::find_if(awaitedOwners_.begin(), awaitedOwners_.end(), [&](const AwaitedOwner& a) {
    return a.previousConnection == previous && a.previousConnection != kNoConnection && a.proof == proof;
  });
  if (it == awaitedOwners_.end()) {
    const bool claimed = std::any_of(awaitedOwners_.begin(), awaitedOwners_.end(),
                                     [&](const AwaitedOwner& a) { return a.previousConnection == previous; });
    if (!claimed) return;  // nothing of that connection is left here
    LogWarning("Connection " + std::to_string(conn) + " claimed the objects of connection " +
               std::to_string(previous) + " with a wrong key; refused.");
    r.Fail();
    return;
  }
  const std::vector<NetObjectId> objects = std::move(it->objects);
  const bool fromLostHost = it->fromLostHost;
  awaitedOwners_.erase(it);
  for (NetObjectId netId : objects) {
    NetworkIdentity* id = FindServerObject(netId);
    if (!id) continue;
    id->owner_ = conn;
    id->ownerProof_ = ReconnectProof(c->reconnectKey);
    c->owned.push_back(netId);
    if (id->playerSlot_ >= 0 && id->playerSlot_ < kMaxPlayerSlots) {
      const auto slot = static_cast<size_t>(id->playerSlot_);
      if (c->players.size() <= slot) c->players.resize(slot + 1, 0);
      c->players[slot] = netId;
    }
    // Every client learns the new owner and its proof (a later host needs them), and the
    // claimer that the object is its own again.
    for (ConnectionId to : server_->connections()) {
      if (to != kLocalConnection && IsReady(to)) WriteSpawn(*id, to);
    }
  }
  LogInfo("Connection " + std::to_string(conn) + " took back " + std::to_string(objects.size()) +
          " objects of connection " + std::to_string(previous) + (fromLostHost ? " of the previous host." : "."));
}

// The objects of a connection whose link broke wait for it, owned by nobody, for the
// reconnect window; its player slots go with them.
void NetworkSystem::HoldObjectsOf(ConnectionId conn, HostConnection& c) {
  AwaitedOwner held{conn, ReconnectProof(c.reconnectKey), std::move(c.owned),
                    world_.unscaledTime() + settings_.reconnectWindow};
  for (NetObjectId netId : held.objects) {
    if (NetworkIdentity* id = FindServerObject(netId)) id->owner_ = kNoConnection;
  }
  LogInfo("Connection " + std::to_string(conn) + " lost its link; its " + std::to_string(held.objects.size()) +
          " objects wait " + std::to_string(static_cast<int>(settings_.reconnectWindow)) + " s for it.");
  awaitedOwners_.push_back(std::move(held));
}

void NetworkSystem::ExpireHeldObjects() {
  const double now = world_.unscaledTime();
  for (size_t i = 0; i < awaitedOwners_.size();) {
    if (awaitedOwners_[i].deadline > now) {
      ++i;
      continue;
    }
    const AwaitedOwner gone = std::move(awaitedOwners_[i]);
    awaitedOwners_.erase(awaitedOwners_.begin() + static_cast<std::ptrdiff_t>(i));
    LogInfo(gone.previousConnection == kNoConnection
                ? std::string("Objects whose owner was already missing at the previous host leave the match.")
                : "Connection " + std::to_string(gone.previousConnection) + " did not come back; its objects leave the match.");
    if (listener_.serverHeldObjectsExpired) listener_.serverHeldObjectsExpired(gone.objects);
    for (NetObjectId netId : gone.objects) {
      if (NetworkIdentity* id = FindServerObject(netId)) Destroy(id->object());
    }
  }
}

void NetworkSystem::StopServer() {
  if (!server_) return;
  if (servicing_) {
    stopServerRequested_ = true;  // not from inside the server's own callbacks
    return;
  }
  probing_ = false;
  probe_.reset();
  promotedIds_.clear();
  server_->Stop();
  server_.reset();
  serverDispatch_.reset();
  awaitedOwners_.clear();
  for (auto& [id, identity] : serverObjects_) {
    identity->isServer_ = false;
    identity->serverStarted_ = false;
  }
  serverObjects_.clear();
  conns_.clear();
}

// A host that took over from a host whose link broke asks, with a bare connection, whether
// that host is still there; if it answers, the break was this device's own.
void NetworkSystem::ServiceProbe() {
  if (!probing_) return;
  const double now = world_.unscaledTime();
  if (now >= hostLink_.deadline()) {
    probing_ = false;  // the lost host held nothing for this device any longer
    probe_.reset();
    return;
  }
  if (probe_) {
    probe_->Service();
    if (probe_->state() == NetClient::State::Connected) {
      // Reaching this very host (it listens on every address of this machine) says nothing.
      const uint16_t own = probe_->localPort();
      const bool self = std::any_of(server_->connections().begin(), server_->connections().end(), [&](ConnectionId c) {
        const auto address = server_->peerAddress(c);
        return address && address->port == own;
      });
      if (self) {
        probing_ = false;
        probe_.reset();
        return;
      }
      HandBackToLostHost();
      return;
    }
    if (probe_->state() == NetClient::State::Connecting &&
        (probe_->hostAnswered() || now < probeAttemptStart_ + 0.5)) {
      return;
    }
  }
  NetClientConfig config = clientConfig_;
  config.silenceMs = 0;
  probe_ = std::make_unique<NetClient>();
  probe_->SetConfig(config);
  probeAttemptStart_ = now;
  if (!probe_->Connect(hostLink_.lastHost)) {
    probing_ = false;
    probe_.reset();
  }
}

// The lost host is there after all: this device stops hosting and goes back to it as a
// client. What it kept from that host becomes client copies again, kept for the claim;
// what it made while hosting leaves; its own client's local players stay its own.
void NetworkSystem::HandBackToLostHost() {
  LogInfo("The previous host " + hostLink_.lastHost.ToString() + " answered: handing the match back to it.");
  probing_ = false;
  probe_.reset();
  std::vector<NetworkIdentity*> kept, made;
  for (auto& [netId, identity] : serverObjects_) {
    const bool fromLostHost = std::find(promotedIds_.begin(), promotedIds_.end(), netId) != promotedIds_.end();
    (fromLostHost ? kept : made).push_back(identity);
  }
  promotedIds_.clear();
  if (client_) {
    stoppingClient_ = true;
    client_->Disconnect();
    stoppingClient_ = false;
    client_.reset();
    clientDispatch_.reset();
  }
  clientReliable_.Clear();
  clientUnreliable_.Clear();
  commands_.Reset();
  upstreamHeld_ = false;
  localClient_ = false;
  clientLoadedScene_ = false;
  clientReady_ = false;
  clientConnectedFlag_ = false;
  hostConnectionId_ = kNoConnection;
  server_->Stop();
  server_.reset();
  serverDispatch_.reset();
  awaitedOwners_.clear();
  conns_.clear();
  serverObjects_.clear();
  for (NetworkIdentity* id : kept) {
    id->isServer_ = false;
    id->serverStarted_ = false;
    id->isClient_ = false;
    id->keptFromLostHost_ = true;
    clientObjects_[id->netId_] = id;
  }
  for (NetworkIdentity* id : made) {
    id->isServer_ = false;
    id->serverStarted_ = false;
    clientObjects_[id->netId_] = id;
    RemoveClientObject(*id);
  }
  const double deadline = hostLink_.deadline();
  BeginRejoin(hostLink_.lostConnection(), hostLink_.lostKey(), /*linkBroke=*/true);
  hostLink_.SetDeadline(deadline);
  hostLink_.gameNotified = true;
  hostLink_.attemptStart = -std::numeric_limits<double>::infinity();  // at once
  if (listener_.clientStopped) listener_.clientStopped();
}

uint16_t NetworkSystem::serverPort() const { return server_ ? server_->port() : 0; }

std::span<const ConnectionId> NetworkSystem::connections() const {
  return server_ ? server_->connections() : std::span<const ConnectionId>{};
}

bool NetworkSystem::IsReady(ConnectionId conn) const {
  const HostConnection* c = Conn(conn);
  return c && c->ready();
}

const std::vector<NetObjectId>& NetworkSystem::OwnedObjects(ConnectionId conn) const {
  static const std::vector<NetObjectId> none;
  const HostConnection* c = Conn(conn);
  return c ? c->owned : none;
}

NetworkIdentity* NetworkSystem::PlayerInSlot(ConnectionId conn, int slot) const {
  const HostConnection* c = Conn(conn);
  if (!c || slot < 0 || slot >= static_cast<int>(c->players.size())) return nullptr;
  return FindServerObject(c->players[static_cast<size_t>(slot)]);
}

int NetworkSystem::PlayerSlotCount(ConnectionId conn) const {
  const HostConnection* c = Conn(conn);
  return c ? static_cast<int>(c->players.size()) : 0;
}

std::optional<NetAddress> NetworkSystem::PeerAddress(ConnectionId conn) const {
  return server_ ? server_->peerAddress(conn) : std::nullopt;
}

NetTraffic NetworkSystem::Traffic(ConnectionId conn) const {
  return server_ ? server_->traffic(conn) : NetTraffic{};
}

int NetworkSystem::ReceiveFaults(ConnectionId conn) const {
  return serverDispatch_ ? serverDispatch_->FaultCount(conn, NetNowSeconds()) : 0;
}

void NetworkSystem::Refuse(ConnectionId conn, const std::string& text, LogLevel level) {
  if (serverDispatch_) serverDispatch_->CountFault(conn, settings_.logErrors ? text : std::string(), NetNowSeconds(), level);
}

void NetworkSystem::DropStalledJoins() {
  if (settings_.joinTimeout <= 0.0) return;
  const double now = world_.unscaledTime();
  for (ConnectionId conn : server_->connections()) {
    HostConnection* c = Conn(conn);
    if (conn == kLocalConnection || !c) continue;
    const char* missing = c->StalledJoin(now, settings_.requirePlayerRequest);
    if (!missing) continue;
    LogWarning("Disconnecting connection " + std::to_string(conn) + ": it did not " + missing + " within " +
               std::to_string(static_cast<int>(settings_.joinTimeout)) + " s.");
    server_->Disconnect(conn, /*ban=*/true);
  }
}

void NetworkSystem::OnServerConnect(ConnectionId conn) {
  if (conn >= conns_.size()) return;
  conns_[conn].Open(NewReconnectKey());
  serverDispatch_->ResetConnection(conn);
  if (conn != kLocalConnection) {
    const auto address = server_->peerAddress(conn);
    LogInfo("Client " + std::to_string(conn) + " joined from " + (address ? address->ToString() : "?") + ".");
  }
  SendSceneTo(conn);
  if (listener_.serverConnect) listener_.serverConnect(conn);
}

// Tells a connection which scene the match plays in; it answers Ready once loaded.
void NetworkSystem::SendSceneTo(ConnectionId conn) {
  HostConnection* c = Conn(conn);
  if (!c) return;
  c->SceneSent(world_.unscaledTime() + settings_.joinTimeout);
  NetWriter& w = BeginMessage(kMsgScene);
  w.WriteString(sceneName_);
  w.WriteU64(c->reconnectKey);
  SendToConnection(conn, NetChannel::Reliable);
}

bool NetworkSystem::ChangeServerScene(std::string sceneName) {
  if (!server_ || client_) {
    LogError("ChangeServerScene: needs a running server without a client of its own.");
    return false;
  }
  const int index = world_.content().SceneIndex(sceneName);
  if (index < 0) {
    LogError("ChangeServerScene: the build has no scene '" + sceneName + "'.");
    return false;
  }
  // Nothing of the old match reaches anyone while the new one loads.
  for (HostConnection& c : conns_) c.SceneChanging();
  sceneName_ = std::move(sceneName);
  announceSceneOnLoad_ = true;
  return world_.LoadScene(index);
}

void NetworkSystem::OnServerDisconnect(ConnectionId conn, DisconnectReason reason) {
  HostConnection* c = Conn(conn);
  if (!c) return;
  peersChanged_ = true;
  // A link that broke (rather than a leave or a kick) may come back: its objects wait.
  if (reason == DisconnectReason::Timeout && settings_.reconnectWindow > 0.0 && conn != kLocalConnection &&
      !c->owned.empty()) {
    if (listener_.serverConnectionBroken) listener_.serverConnectionBroken(conn);
    HoldObjectsOf(conn, *c);
    c->Close();
    return;
  }
  if (listener_.serverDisconnect) listener_.serverDisconnect(conn);
  // Default handling: the connection's objects leave the match with it.
  std::vector<NetObjectId> owned = std::move(c->owned);
  c->Close();
  for (NetObjectId id : owned) {
    if (NetworkIdentity* identity = FindServerObject(id)) Destroy(identity->object());
  }
}

void NetworkSystem::Disconnect(ConnectionId conn) {
  if (server_) server_->Disconnect(conn);
}

void NetworkSystem::SetClientReady(ConnectionId conn) {
  HostConnection* c = Conn(conn);
  if (!c || !c->BecomeReady()) return;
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
  id->netId_ = NewNetId();
  id->owner_ = owner;
  const HostConnection* ownerState = Conn(owner);
  id->ownerProof_ = ownerState ? ReconnectProof(ownerState->reconnectKey) : 0;
  id->sentActive_ = object.activeSelf();
  serverObjects_[id->netId_] = id;
  if (HostConnection* c = Conn(owner)) c->owned.push_back(id->netId_);
  StartServerSide(*id);
  for (ConnectionId conn : server_->connections()) {
    if (IsReady(conn)) WriteSpawn(*id, conn);
  }
  return true;
}

NetObjectId NetworkSystem::NewNetId() {
  netIds_.reuseDelay = settings_.idReuseDelay;
  return netIds_.Allocate(world_.unscaledTime());
}

void NetworkSystem::Unspawn(Object& object) {
  auto* id = object.GetComponent<NetworkIdentity>();
  if (!id || id->netId_ == 0 || !serverObjects_.count(id->netId_)) return;
  const NetObjectId netId = id->netId_;
  if (server_) SendUnspawn(netId);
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
  if (auto it = serverObjects_.find(netId); it != serverObjects_.end() && it->second == &id) {
    serverObjects_.erase(it);
    netIds_.Release(netId, world_.unscaledTime());
    for (AwaitedOwner& a : awaitedOwners_) a.objects.erase(std::remove(a.objects.begin(), a.objects.end(), netId), a.objects.end());
  }
  auto it = clientObjects_.find(netId);
  if (it != clientObjects_.end() && it->second == &id) clientObjects_.erase(it);
  if (HostConnection* c = Conn(id.owner_)) {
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
  HostConnection* c = Conn(conn);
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
  if (!stateWriter_.ok()) {
    LogError("Object " + std::to_string(id.netId_) + " was not spawned for connection " + std::to_string(to) +
             ": a value of its state could not be written.");
    return;
  }
  HostConnection* c = Conn(to);
  bool newAsset = false;
  WriteObjectStep(w, id.netId_, c ? c->dictionary.lastSpawned : 0);
  if (scene) {
    w.WritePacked(id.sceneId_);
  } else if (c) {
    newAsset = c->dictionary.assets.Write(w, id.assetId_);
  } else {
    w.WritePacked(0);
    w.WriteId128(ToNet(id.assetId_));
  }
  const Vec3 position = id.object().position();
  const Quat rotation = id.object().rotation();
  const uint8_t forms = SpawnPoseForms(position, rotation, settings_.poseBoundsMin, settings_.poseBoundsMax,
                                       c ? c->dictionary.spawnHeight : std::nullopt);
  // Most spawns (projectiles, pickups) have neither a player slot nor an owner: those
  // fields are there only when a flag says so.
  const bool hasSlot = id.playerSlot_ >= 0;
  const bool hasOwner = id.owner_ != kNoConnection;
  w.WriteU8(static_cast<uint8_t>((id.owner_ == to ? kSpawnOwned : 0) | (id.object().activeSelf() ? kSpawnActive : 0) |
                                 (hasSlot ? kSpawnHasSlot : 0) | (hasOwner ? kSpawnHasOwner : 0) | forms));
  if (hasSlot) w.WriteU8(static_cast<uint8_t>(id.playerSlot_));
  // Every client learns who owns what (a new host after a migration needs it).
  if (hasOwner) {
    w.WritePacked(id.owner_);
    w.WriteU64(id.ownerProof_);
  }
  WriteSpawnPose(w, forms, position, rotation, settings_.poseBoundsMin, settings_.poseBoundsMax);
  // The initial form ends the message: its length is the message's rest.
  w.WriteBytes(stateWriter_.bytes());
  if (c && MessageWritable()) {
    c->dictionary.lastSpawned = id.netId_;
    if (newAsset) c->dictionary.assets.Commit(id.assetId_);
    if (forms & kSpawnQuantised) c->dictionary.spawnHeight = QuantizeToU16(position.y, settings_.poseBoundsMin.y, settings_.poseBoundsMax.y);
  }
  SendToConnection(to, NetChannel::Reliable);
}

void NetworkSystem::SpawnObjectsFor(ConnectionId conn) {
  // Spawn in id order so that references to earlier objects resolve on arrival. Objects that
  // are switched off (a dead tank, a flag taken off the field) come too, switched off: they
  // stay in the match and may come back at any time.
  std::vector<NetObjectId> ids;
  ids.reserve(serverObjects_.size());
  for (auto& [netId, identity] : serverObjects_) ids.push_back(netId);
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
    id->netId_ = NewNetId();
    id->sentActive_ = id->object().activeSelf();
    serverObjects_[id->netId_] = id;
    StartServerSide(*id);
  }
}

void NetworkSystem::OnSceneLoaded(int /*index*/) {
  CollectSceneIdentities();
  if (server_) {
    SpawnSceneObjects();
    if (announceSceneOnLoad_) {
      announceSceneOnLoad_ = false;
      for (ConnectionId conn : server_->connections()) SendSceneTo(conn);
    }
    return;
  }
  if (client_) {
    // Scene objects wait, switched off, until the host spawns them.
    for (NetworkIdentity* id : sceneIdentities_) id->object().SetActive(false);
  }
}

void NetworkSystem::WireServerHandlers() {
  serverDispatch_->Register(kMsgReady, "ready", [this](ConnectionId conn, NetReader&) {
    HostConnection* c = Conn(conn);
    if (!c || !c->AnswerReady()) return;  // the answer to a scene since replaced
    SetClientReady(conn);
    peersChanged_ = true;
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
    // Asked for in a scene the match has since left: the client asks again in the new one.
    HostConnection* c = Conn(conn);
    if (!c || !c->AskForPlayer()) return;
    if (!listener_.serverAddPlayer) {
      Refuse(conn, "A client asked for a player, but this host creates none.", LogLevel::Error);
      return;
    }
    NetReader extraReader(extra);
    listener_.serverAddPlayer(conn, slot, length > 0 ? &extraReader : nullptr);
  });
  serverDispatch_->Register(kMsgCommand, "command",
                            [this](ConnectionId conn, NetReader& r) { ServerCommand(conn, r); });
  serverDispatch_->Register(kMsgCommandSeq, "command sequence", [this](ConnectionId conn, NetReader& r) {
    const uint8_t seq = r.ReadU8();
    HostConnection* c = Conn(conn);
    if (r.ok() && c) c->commands.Mark(seq);
  });
  serverDispatch_->Register(kMsgPose, "pose", [this](ConnectionId conn, NetReader& r) {
    for (NetworkModule* m : modules_) {
      if (m->HostReceive(kMsgPose, conn, r)) return;
    }
    r.ReadBytes(r.remaining());
  });
  serverDispatch_->Register(kMsgListChange, "list change", [this](ConnectionId conn, NetReader& r) {
    RefuseListChangeOnServer(conn, r);
  }, MessageLength::AllowTrailing);
  serverDispatch_->Register(kMsgReconnect, "reconnect",
                            [this](ConnectionId conn, NetReader& r) { HandleReconnect(conn, r); });
  serverDispatch_->Register(kMsgRpc, "remote call", [this](ConnectionId conn, NetReader& r) {
    const RemoteCall* call = FindRemoteCall(RemoteCallKind::Rpc, r.ReadPacked());
    Refuse(conn, "RPC " + std::string(call ? call->name : "?") + " called on server.", LogLevel::Error);
    r.ReadBytes(r.remaining());
  }, MessageLength::AllowTrailing);
}

// Replicated lists are written by the host alone: a change sent to it is refused, named, and
// counted against the sender like any other malformed message.
void NetworkSystem::RefuseListChangeOnServer(ConnectionId conn, NetReader& r) {
  const NetObjectId netId = r.ReadPacked();
  const auto listId = static_cast<int32_t>(r.ReadPacked());
  std::string name = "?";
  if (NetworkIdentity* id = r.ok() ? FindServerObject(netId) : nullptr) {
    for (NetworkBehaviour* b : id->behaviours_) {
      for (SyncListBase* list : b->syncLists_) {
        if (list->listId() == listId) name = list->name();
      }
    }
  }
  Refuse(conn, "SyncList " + name + " called on server.", LogLevel::Error);
  r.ReadBytes(r.remaining());
}

void NetworkSystem::ServerReceive(ConnectionId conn, std::span<const uint8_t> bytes) {
  const bool outer = !servicing_;
  servicing_ = true;  // a handler that stops the server or client must not free it under us
  serverDispatch_->DispatchPacket(conn, bytes, NetNowSeconds());
  if (HostConnection* c = Conn(conn)) c->commands.EndDatagram();
  if (outer) {
    servicing_ = false;
    RunDeferredStops();
  }
}

void NetworkSystem::ServerCommand(ConnectionId conn, NetReader& r) {
  if (HostConnection* c = Conn(conn); c && !c->commands.Accept()) {
    r.ReadBytes(r.remaining());  // a copy of a command already run
    return;
  }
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
    Refuse(conn, "Command " + call->name + " refused: connection " + std::to_string(conn) +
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

}  // namespace platform
