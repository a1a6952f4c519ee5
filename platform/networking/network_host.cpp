// The host: starting and stopping, admitting connections (scene, Ready, player requests,
// join deadlines), routing what clients send (commands run only for an object the sender
// owns) and refusing the rest through one channel that counts against the sender.
#include "platform/networking/network_system.h"

#include <algorithm>
#include <limits>

#include "platform/networking/network_messages.h"
#include "platform/networking/reconnect_key.h"
#include "platform/networking/sync_list.h"

namespace platform {

using namespace net_messages;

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
  events.onReceive = [this](ConnectionId id, NetChannel channel, std::span<const uint8_t> bytes) {
    ServerReceive(id, bytes, channel);
  };
  server->SetEvents(std::move(events));
  if (!server->Start(c)) return false;
  server_ = std::move(server);
  maxConnections_ = c.maxConnections;
  maxPerAddress_ = c.maxConnectionsPerAddress;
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
    CutOff(id);  // the dispatcher logged why
  });
  WireServerHandlers();
  sceneName_ = std::move(sceneName);
  if (hostLink_.rejoining()) {
    // Taking over from a lost host. While the host whose link broke (the origin) may still
    // hold this device's objects, the break may have been this device's own, or that host
    // only stalled: it asks whether that host is still there, unless it listens at that very
    // address now (then the host is gone from it).
    const auto bound = NetAddress::Parse(c.bindAddress, server_->port());
    const auto& origin = hostLink_.origin();
    const bool ownAddress = bound && origin && *bound == origin->address;
    probing_ = !ownAddress && hostLink_.OriginLive(world_.unscaledTime());
    hostLink_.End();
    probe_.reset();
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
  awaited_.Clear();
  for (auto& [id, identity] : serverObjects_) {
    identity->isServer_ = false;
    identity->serverStarted_ = false;
  }
  serverObjects_.clear();
  conns_.clear();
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

uint16_t NetworkSystem::serverPort() const { return server_ ? server_->port() : 0; }
uint16_t NetworkSystem::serverWebSocketPort() const { return server_ ? server_->webSocketPort() : 0; }
NetLink NetworkSystem::serverLink(ConnectionId id) const { return server_ ? server_->link(id) : NetLink::Local; }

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

MessageDispatcher::Tally NetworkSystem::ServerReceivedTally() const {
  return serverDispatch_ ? serverDispatch_->tally() : MessageDispatcher::Tally{};
}

void NetworkSystem::OnServerConnect(ConnectionId conn) {
  if (conn >= conns_.size()) return;
  conns_[conn].Open(NewChallenge());
  // An ENet link carries each tick in one datagram of its channel; a client's commands are
  // checked against the pose that came with them.
  conns_[conn].datagrams = server_->link(conn) == NetLink::Enet;
  conns_[conn].channel.SetUnreliableFirst(true);
  if (conn == kLocalConnection) conns_[conn].deviceKey = deviceOwnerKey();  // the host's own
  serverDispatch_->ResetConnection(conn);
  if (conn != kLocalConnection) {
    const auto address = server_->peerAddress(conn);
    conns_[conn].ipv4 = address ? address->ipv4 : 0;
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
  SceneMessage{sceneName_, c->challenge}.Write(BeginMessage(kMsgScene));
  SendToConnection(conn, NetChannel::Reliable);
}

void NetworkSystem::DropStalledJoins() {
  const double now = world_.unscaledTime();
  std::vector<ConnectionId> idle;
  for (ConnectionId conn : server_->connections()) {
    HostConnection* c = Conn(conn);
    if (conn == kLocalConnection || !c) continue;
    if (const char* missing = settings_.joinTimeout > 0.0 ? c->StalledJoin(now, settings_.requirePlayerRequest) : nullptr) {
      LogWarning("Disconnecting connection " + std::to_string(conn) + ": it did not " + missing + " within " +
                 std::to_string(static_cast<int>(settings_.joinTimeout)) + " s.");
      idle.push_back(conn);
      continue;
    }
    // Driving is timed by the transport's clock, as the link's own timeouts are.
    const double wallNow = NetNowSeconds();
    if (c->drivePending()) {
      // A dead tank cannot be driven, and a silent link (not even the transport's pings
      // and acknowledgements, which come twice a second) is broken rather than idle: its
      // timeout holds the tank for its player. The owner has until a while after either.
      c->NoteHeard(server_->traffic(conn).wireBytesReceived, wallNow);
      bool dead = false;
      for (NetObjectId id : c->players) {
        const NetworkIdentity* p = id != 0 ? FindServerObject(id) : nullptr;
        dead = dead || (p && !p->object().activeInHierarchy());
      }
      if (dead || wallNow - c->heardAt() > 1.0) c->PostponeDrive(wallNow + settings_.driveTimeout);
    }
    if (c->IdleSeat(wallNow)) {
      LogWarning("Disconnecting connection " + std::to_string(conn) + ": it did not drive its tank within " +
                 std::to_string(static_cast<int>(settings_.driveTimeout)) + " s; its seat is free again.");
      idle.push_back(conn);
    }
  }
  for (ConnectionId conn : idle) CutOff(conn);
}

void NetworkSystem::CutOff(ConnectionId conn) {
  if (!server_ || conn == kLocalConnection) return;
  const auto address = server_->peerAddress(conn);
  const bool banAddress = address && strikes_.Strike(address->ipv4, NetNowSeconds(), settings_.addressStrikes,
                                                     settings_.addressStrikeWindow);
  if (banAddress && !server_->IsBanned(address->ipv4)) {
    const std::string from = address->ToString();
    LogWarning("Connections from " + from.substr(0, from.rfind(':')) +
               " keep misbehaving: that address is refused for a while.");
  }
  server_->Disconnect(conn, banAddress);
}

void NetworkSystem::CountRuleBreak(ConnectionId conn, std::string_view what) {
  if (serverDispatch_) serverDispatch_->CountLoggedElsewhere(conn, what, NetNowSeconds());
}

bool NetworkSystem::IsAddressRefused(uint32_t ipv4) const { return server_ && server_->IsBanned(ipv4); }

void NetworkSystem::NoteDriving(ConnectionId conn) {
  if (HostConnection* c = Conn(conn)) c->Drove();
}

void NetworkSystem::OnServerDisconnect(ConnectionId conn, DisconnectReason reason) {
  HostConnection* c = Conn(conn);
  if (!c) return;
  peersList_.Changed();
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
  // Where no tank is asked for, having the world is the whole join.
  if (!settings_.requirePlayerRequest && server_) server_->MarkJoined(conn);
  replicator_.SpawnObjectsFor(conn);
}

void NetworkSystem::WireServerHandlers() {
  serverDispatch_->Register(kMsgReady, "ready", [this](ConnectionId conn, NetReader&) {
    HostConnection* c = Conn(conn);
    if (!c || !c->AnswerReady()) return;  // the answer to a scene since replaced
    // A device back from a broken link claimed its seat just before (its claim leads its
    // Ready): only then is it clear whether a held seat must give way to this one.
    if (conn != kLocalConnection) MakeRoomForNewcomer(conn);
    SetClientReady(conn);
    peersList_.Changed();
    if (listener_.serverReady) listener_.serverReady(conn);
  });
  serverDispatch_->Register(kMsgAddPlayer, "add player", [this](ConnectionId conn, NetReader& r) {
    AddPlayerMessage m;
    if (!m.Read(r)) return;
    // Asked for in a scene the match has since left: the client asks again in the new one.
    HostConnection* c = Conn(conn);
    if (!c || !c->AskForPlayer()) return;
    if (!listener_.serverAddPlayer) {
      Refuse(conn, "A client asked for a player, but this host creates none.", LogLevel::Error);
      return;
    }
    NetReader extraReader(m.extra);
    listener_.serverAddPlayer(conn, m.slot, m.extra.empty() ? nullptr : &extraReader);
  });
  serverDispatch_->Register(kMsgCommand, "command",
                            [this](ConnectionId conn, NetReader& r) { ServerCommand(conn, r); });
  serverDispatch_->Register(kMsgPose, "pose", [this](ConnectionId conn, NetReader& r) {
    for (NetworkModule* m : modules_) {
      if (m->HostReceive(kMsgPose, conn, r)) return;
    }
    r.ReadBytes(r.remaining());
  });
  serverDispatch_->Register(kMsgListChange, "list change", [this](ConnectionId conn, NetReader& r) {
    RefuseListChangeOnServer(conn, r);
  }, MessageLength::AllowTrailing);
  serverDispatch_->Register(kMsgReconnect, "reconnect", [this](ConnectionId conn, NetReader& r) {
    ReconnectMessage m;
    if (!m.Read(r)) return;
    Refuse(conn, "Connection " + std::to_string(conn) + " claimed objects by a secret key; claims are signed now: refused.");
  });
  serverDispatch_->Register(kMsgDeviceKey, "device key", [this](ConnectionId conn, NetReader& r) {
    DeviceKeyMessage m;
    HostConnection* c = Conn(conn);
    if (!m.Read(r) || !c) return;
    if (IsSet(c->deviceKey) && c->deviceKey != m.key) {
      Refuse(conn, "Connection " + std::to_string(conn) + " changed its device key; refused.");
      return;
    }
    if (!IsSet(m.key)) {
      Refuse(conn, "Connection " + std::to_string(conn) + " sent an empty device key; refused.");
      return;
    }
    c->deviceKey = m.key;
  });
  serverDispatch_->Register(kMsgClaim, "claim", [this](ConnectionId conn, NetReader& r) { HandleClaim(conn, r); });
  serverDispatch_->Register(kMsgRpc, "remote call", [this](ConnectionId conn, NetReader& r) {
    const RemoteCall* call = FindRemoteCall(RemoteCallKind::Rpc, r.ReadPacked());
    Refuse(conn, "RPC " + std::string(call ? call->name : "?") + " called on server.", LogLevel::Error);
    r.ReadBytes(r.remaining());
  }, MessageLength::AllowTrailing);
}

void NetworkSystem::ServerReceive(ConnectionId conn, std::span<const uint8_t> bytes, NetChannel channel) {
  const bool outer = !servicing_;
  servicing_ = true;  // a handler that stops the server or client must not free it under us
  const double now = NetNowSeconds();
  HostConnection* c = Conn(conn);
  if (c && c->datagrams && channel == NetChannel::Unreliable) {
    const auto result = c->channel.Receive(bytes, world_.unscaledTime(), [&](std::span<const uint8_t> m, bool reliable) {
      if (reliable) {
        serverDispatch_->Dispatch(conn, m, now);
      } else {
        serverDispatch_->DispatchFrames(conn, m, now);
      }
      return server_ && server_->IsOpen(conn) && Conn(conn) == c;
    });
    if (serverDispatch_) serverDispatch_->CountFraming(c->channel.lastOverhead());
    if (result == DatagramChannel::ReceiveResult::Malformed || result == DatagramChannel::ReceiveResult::OutOfWindow) {
      serverDispatch_->CountFault(conn, "Dropped a datagram from connection " + std::to_string(conn) + ": " +
                                            (result == DatagramChannel::ReceiveResult::Malformed
                                                 ? "malformed"
                                                 : "a reliable message numbered outside its window"),
                                  now);
    }
  } else {
    serverDispatch_->DispatchPacket(conn, bytes, now);
  }
  if (outer) {
    servicing_ = false;
    RunDeferredStops();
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

void NetworkSystem::Refuse(ConnectionId conn, const std::string& text, LogLevel level) {
  if (serverDispatch_) serverDispatch_->CountFault(conn, settings_.logErrors ? text : std::string(), NetNowSeconds(), level);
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

}  // namespace platform
