// The client link: joining a host, applying what it sends (scene, spawns, state, activity,
// remote calls, list changes) and sending it this device's upstream (Ready, player
// requests, commands numbered until acknowledged), held for the host's next datagram.
#include "platform/networking/network_system.h"

#include "platform/crypto.h"

#include <algorithm>
#include <cmath>

#include "platform/crypto.h"
#include "platform/networking/batch_queue.h"
#include "platform/networking/network_messages.h"
#include "platform/networking/sync_list.h"

namespace platform {

using namespace net_messages;

bool NetworkSystem::StartClient(const NetAddress& host, const NetClientConfig& config) {
  if (hostLink_.rejoining() && !servicing_) {
    // This device lost its host and kept its world: the host named now (the elected one)
    // is tried first, the lost host (when its link broke) in between.
    if (client_) {
      keepSceneOnStop_ = true;
      StopClient();
    }
    hostLink_.PutFirst(host, world_.unscaledTime());
    hostLink_.ArmClaimFor(host);
    hostLink_.attemptStart = world_.unscaledTime();
    return ConnectClient(host, config);
  }
  if (client_) {
    LogError("StartClient: a client is already running.");
    return false;
  }
  hostLink_.lastHost = host;
  return ConnectClient(host, config);
}

bool NetworkSystem::ConnectClient(const NetAddress& host, const NetClientConfig& config) {
  if (client_) {
    LogError("StartClient: a client is already running.");
    return false;
  }
  NetClientConfig c = config;
  c.protocolId = NetworkProtocolId();
  c.timeoutMs = settings_.timeoutMs;
  c.silenceMs = static_cast<uint32_t>(std::clamp(settings_.silenceTimeout, 0.0, 600.0) * 1000.0);
  if (c.silenceMs != 0) c.silenceMs = std::max<uint32_t>(c.silenceMs, 50);
  clientConfig_ = c;
  clientDatagrams_ = false;  // known once connected (OnClientTransportConnect)
  channel_.Reset();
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
  clientDatagrams_ = false;
  WireClientHandlers();
  if (!client_->ConnectLocal(*server_)) {
    client_.reset();
    return false;
  }
  localClient_ = true;
  return true;
}

void NetworkSystem::StopClient() {
  if (!client_) {
    if (hostLink_.rejoining() && !servicing_) {
      // Stopped on purpose between two attempts at a lost host: what was kept goes.
      hostLink_.End();
      ForgetClientWorld();
      if (listener_.clientStopped) listener_.clientStopped();
    }
    return;
  }
  if (servicing_) {
    stopClientRequested_ = true;  // not from inside the client's own callbacks
    return;
  }
  // What was held for this host is not for the next one.
  clientReliable_.Clear();
  clientUnreliable_.Clear();
  channel_.Reset();
  upstreamHeld_ = false;
  stoppingClient_ = true;  // our own disconnect is no loss of the host
  client_->Disconnect();
  client_->Flush();  // the host hears of it now rather than by timeout
  stoppingClient_ = false;
  client_.reset();
  clientDispatch_.reset();
  const bool keepScene = keepSceneOnStop_;
  keepSceneOnStop_ = false;
  if (!keepScene) {
    hostLink_.End();  // stopped on purpose: no further attempt
    hostLink_.ForgetOrigin();
  }
  localClient_ = false;
  clientLoadedScene_ = false;
  clientReady_ = false;
  hostConnectionId_ = kNoConnection;
  if (keepScene) {
    // Host migration: the objects stay, started, with their ids, owners and local players,
    // for StartServer to take over or for the next host to hand back.
    for (auto& [id, identity] : clientObjects_) {
      identity->isClient_ = false;
      identity->keptFromLostHost_ = true;
    }
  } else {
    ForgetClientWorld();
  }
  if (listener_.clientStopped) listener_.clientStopped();
}

void NetworkSystem::ForgetClientWorld() {
  localPlayers_.clear();
  peersList_.Forget();
  hostLink_.ClearClaim();
  hostLink_.ForgetOrigin();
  for (auto& [id, identity] : clientObjects_) {
    identity->isClient_ = false;
    identity->isLocalPlayer_ = false;
    identity->clientStarted_ = false;
    identity->keptFromLostHost_ = false;
  }
  clientObjects_.clear();
}

bool NetworkSystem::clientConnected() const {
  return client_ && client_->state() == NetClient::State::Connected;
}

ConnectionId NetworkSystem::clientConnection() const {
  return client_ ? client_->connectionId() : kNoConnection;
}

NetTraffic NetworkSystem::ClientTraffic() const { return client_ ? client_->traffic() : NetTraffic{}; }

MessageDispatcher::Tally NetworkSystem::ClientReceivedTally() const {
  return clientDispatch_ ? clientDispatch_->tally() : MessageDispatcher::Tally{};
}

void NetworkSystem::OnClientTransportConnect() {
  ++clientLinks_;
  clientLoadedScene_ = false;
  hostDictionary_.Reset();
  channel_.Reset();  // what was pending was for the last host; numbering starts over
  clientDatagrams_ = client_ && client_->link() == NetLink::Enet;
  // The host follows up with the scene; the manager hears of the connection once it loaded.
}

void NetworkSystem::WireClientHandlers() {
  NetEvents events;
  events.onConnect = [this](ConnectionId) { OnClientTransportConnect(); };
  events.onDisconnect = [this](ConnectionId, DisconnectReason reason) { OnClientTransportDisconnect(reason); };
  events.onConnectFailed = [this](DisconnectReason reason) { OnClientTransportDisconnect(reason); };
  events.onReceive = [this](ConnectionId, NetChannel channel, std::span<const uint8_t> bytes) {
    ClientReceive(bytes, channel);
  };
  client_->SetEvents(std::move(events));
  // Over WebSocket the held upstream leaves a quarter tick after the host's next message
  // (OnFrameEnd); over ENet once it was read (ClientReceive), so that its acknowledgement
  // names that datagram.
  client_->SetHostDatagramHook([this] { hostMessageAt_ = world_.unscaledTime(); });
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
  clientDispatch_->Register(kMsgPeers, "peers", [this](ConnectionId, NetReader& r) {
    for (NetworkModule* m : modules_) {
      if (m->ClientReceive(kMsgPeers, r)) return;
    }
    r.ReadBytes(r.remaining());
  });
  clientDispatch_->Register(kMsgSpawn, "spawn", [this](ConnectionId, NetReader& r) { HandleSpawn(r, false); });
  clientDispatch_->Register(kMsgSpawnScene, "spawn scene object", [this](ConnectionId, NetReader& r) { HandleSpawn(r, true); });
  reg(kMsgUnspawn, &NetworkSystem::HandleUnspawn);
  reg(kMsgState, &NetworkSystem::HandleState);
  reg(kMsgRpc, &NetworkSystem::HandleRpc, MessageLength::Exact);
  reg(kMsgListChange, &NetworkSystem::HandleListChange);
  clientDispatch_->Register(kMsgSpawnDone, "spawn done", [this](ConnectionId, NetReader&) {
    // Back at a new host after a migration: what it did not spawn again has left the match.
    std::vector<NetworkIdentity*> gone;
    for (auto& [netId, id] : clientObjects_) {
      if (id->keptFromLostHost_) gone.push_back(id);
    }
    for (NetworkIdentity* id : gone) {
      id->keptFromLostHost_ = false;
      RemoveClientObject(*id);
    }
    if (hostLink_.answered()) {
      const auto host = client_ ? client_->hostAddress() : std::nullopt;
      LogInfo("Back in the match at " + (host ? host->ToString() : std::string("?")) + ": its world arrived.");
      if (host) hostLink_.lastHost = *host;  // the host to try again should this link break too
      if (host && hostLink_.origin() && hostLink_.origin()->address == *host) hostLink_.ForgetOrigin();
      hostLink_.End();
      const ConnectionId conn = clientConnection();
      if (listener_.clientConnect) listener_.clientConnect(conn);
      if (listener_.clientSceneChanged) listener_.clientSceneChanged(conn);
    }
  });
  reg(kMsgActive, &NetworkSystem::HandleActive);
  clientDispatch_->Register(kMsgKeepAlive, "keep-alive", [](ConnectionId, NetReader&) {});
  clientDispatch_->Register(kMsgPoseRelay, "pose relay", [this](ConnectionId, NetReader& r) {
    for (NetworkModule* m : modules_) {
      if (m->ClientReceive(kMsgPoseRelay, r)) return;
    }
    r.ReadBytes(r.remaining());
  });
  clientDispatch_->Register(kMsgCommand, "command", [](ConnectionId, NetReader& r) {
    const RemoteCall* call = FindRemoteCall(RemoteCallKind::Command, r.ReadPacked());
    LogError("Command " + std::string(call ? call->name : "?") + " called on client.");
    r.ReadBytes(r.remaining());
  }, MessageLength::AllowTrailing);
}

void NetworkSystem::ClientReceive(std::span<const uint8_t> bytes, NetChannel channel) {
  if (!clientDispatch_) return;
  const bool outer = !servicing_;
  servicing_ = true;
  const double now = NetNowSeconds();
  if (clientDatagrams_ && channel == NetChannel::Unreliable && !localClient_) {
    const NetClient* link = client_.get();
    const auto result = channel_.Receive(bytes, world_.unscaledTime(), [&](std::span<const uint8_t> m, bool reliable) {
      if (reliable) {
        clientDispatch_->Dispatch(0, m, now);
      } else {
        clientDispatch_->DispatchFrames(0, m, now);
      }
      return client_.get() == link && clientDispatch_ && clientConnected();
    });
    // The channel's header and item frames count as framing, so the split adds up.
    if (clientDispatch_) clientDispatch_->CountFraming(channel_.lastOverhead());
    if (result == DatagramChannel::ReceiveResult::Malformed || result == DatagramChannel::ReceiveResult::OutOfWindow) {
      clientDispatch_->CountFault(0, "Dropped a malformed datagram from the host.", now);
    }
    // The upstream held for this datagram leaves now, acknowledging it.
    if (upstreamHeld_ && client_.get() == link && clientConnected()) SendUpstream();
  } else {
    clientDispatch_->DispatchPacket(0, bytes, now);
  }
  if (outer) {
    servicing_ = false;
    RunDeferredStops();
  }
}

void NetworkSystem::HandleSceneMessage(NetReader& r) {
  SceneMessage m;
  if (!m.Read(r)) return;
  const std::string& name = m.name;
  const uint64_t challenge = m.challenge;
  // The host numbers asset and remote call ids afresh after each scene message.
  hostDictionary_.Reset();
  hostChallenge_ = challenge;
  hostConnectionId_ = clientConnection();
  // A second scene in one connection is the host's next match: even the same battlefield is
  // loaded afresh, and this client becomes ready for it anew.
  const bool nextMatch = clientLoadedScene_;
  clientReady_ = false;
  if (!localClient_ && (nextMatch || name != world_.activeSceneName())) {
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
  if (hostLink_.rejoining()) {
    // Back at the host whose link broke: claim this device's objects, and tell the game
    // once the world arrived, so it knows whether its player came back.
    hostLink_.HostAnswered();
    ClientReady();
    return;
  }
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
  const NetObjectId netId = ReadObjectStep(r, hostDictionary_.lastSpawned);
  uint32_t sceneId = 0;
  AssetId assetId;
  bool newAsset = false;
  if (sceneObject) {
    sceneId = r.ReadPacked();
  } else {
    assetId = hostDictionary_.assets.Read(r, newAsset);
  }
  const uint8_t flags = r.ReadU8();
  const uint8_t slot = (flags & kSpawnHasSlot) ? r.ReadU8() : 0xFF;
  const bool hasOwner = (flags & kSpawnHasOwner) != 0;
  const uint32_t owner = hasOwner ? r.ReadPacked() : kNoConnection;
  OwnerKey ownerKey{};
  if (hasOwner) {
    const auto key = r.ReadBytes(ownerKey.size());
    if (key.size() == ownerKey.size()) std::copy(key.begin(), key.end(), ownerKey.begin());
  }
  Vec3 position;
  Quat rotation;
  std::optional<uint16_t> height = hostDictionary_.spawnHeight;
  ReadSpawnPose(r, flags, position, rotation, settings_.poseBoundsMin, settings_.poseBoundsMax, height);
  const auto state = r.ReadBytes(r.remaining());  // the initial form is the message's rest
  if (!r.Complete() || netId == 0 || owner > kNoConnection || (hasOwner && owner == kNoConnection) ||
      (flags & kSpawnHasSlot && slot == 0xFF) || !std::isfinite(position.x) || !std::isfinite(position.y) ||
      !std::isfinite(position.z)) {
    r.Fail();
    return;
  }
  if (newAsset) hostDictionary_.assets.Commit(assetId);
  hostDictionary_.spawnHeight = height;
  hostDictionary_.lastSpawned = netId;

  NetworkIdentity* id = nullptr;
  bool created = false;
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
    // A scene object stays exactly where the scene put it unless the host really moved it:
    // game rules compare places with those of scene objects (a flag at home), here and on a
    // host that takes the match over from this device.
    Object& placed = id->object();
    if (!WithinSpawnPoseError(placed.position(), placed.rotation(), position, rotation, flags,
                              settings_.poseBoundsMin, settings_.poseBoundsMax)) {
      placed.SetPositionAndRotation(position, rotation);
    }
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
    created = true;
  }

  if (!localClient_) {
    // All or nothing: an object whose initial form cannot be read is not taken in at all
    // (the behaviours leave their fields alone on a failed read).
    NetReader stateReader(state);
    if (!ReadState(*id, stateReader, /*initial=*/true) || !stateReader.Complete()) {
      LogWarning("Spawn of object " + std::to_string(netId) + " carried unreadable state; refused.");
      if (created) {
        Object& object = id->object();
        if (auto it = spawnHandlers_.find(assetId); it != spawnHandlers_.end() && it->second.unspawn) {
          it->second.unspawn(object);
        } else {
          world_.Destroy(&object);
        }
      }
      r.Fail();
      return;
    }
    id->playerSlot_ = slot == 0xFF ? -1 : slot;
    id->owner_ = static_cast<ConnectionId>(owner);
    id->ownerKey_ = ownerKey;
  }
  id->netId_ = netId;
  id->keptFromLostHost_ = false;
  clientObjects_[netId] = id;
  if (!localClient_) {
    for (NetworkBehaviour* b : id->behaviours_) b->PreStartClient();
  }
  if (flags & kSpawnOwned) id->pendingOwner_ = true;
  // A scene object waits switched off until the host spawns it; any object comes in the
  // state it has at the host.
  if (!localClient_) id->object().SetActive((flags & kSpawnActive) != 0);
  StartClientSide(*id);
}

void NetworkSystem::HandleActive(NetReader& r) {
  while (r.ok() && r.remaining() > 0) {
    const uint32_t entry = r.ReadPacked();
    if (!r.ok() || localClient_) continue;  // the host's own client shares the host's objects
    if (NetworkIdentity* id = FindClientObject(entry >> 1)) id->object().SetActive((entry & 1u) != 0);
  }
}

void NetworkSystem::HandleUnspawn(NetReader& r) {
  const NetObjectId netId = ReadObjectStep(r, hostDictionary_.lastUnspawned);
  if (!r.Complete()) return;
  hostDictionary_.lastUnspawned = netId;
  if (localClient_) return;  // the host already took its object back
  if (NetworkIdentity* id = FindClientObject(netId)) RemoveClientObject(*id);
}

void NetworkSystem::RemoveClientObject(NetworkIdentity& identity) {
  NetworkIdentity* id = &identity;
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
  if (localClient_) {
    r.ReadBytes(r.remaining());  // the host's own client shares the host's objects
    return;
  }
  ReadStateRecord(r, [&](NetObjectId netId, NetReader& delta) {
    NetworkIdentity* id = FindClientObject(netId);
    if (!id) {
      // Every object the host names was spawned here first, unless that spawn was refused:
      // its delta cannot be read, nor what follows it.
      LogWarning("A state record names object " + std::to_string(netId) +
                 ", which this client does not have: the rest of the record is left out.");
      delta.ReadBytes(delta.remaining());
      return false;
    }
    return ReadState(*id, delta, /*initial=*/false);
  });
}

void NetworkSystem::HandleRpc(NetReader& r) {
  bool newCall = false;
  const uint32_t callId = hostDictionary_.calls.Read(r, newCall);
  const NetObjectId netId = r.ReadPacked();
  if (!r.ok()) return;
  const RemoteCall* call = FindRemoteCall(RemoteCallKind::Rpc, callId);
  if (!call) {
    r.Fail();
    return;
  }
  if (newCall) hostDictionary_.calls.Commit(callId);
  NetworkIdentity* id = FindClientObject(netId);
  NetworkBehaviour* target = id ? BehaviourForCall(*id, *call->type) : nullptr;
  if (!target) {
    r.ReadBytes(r.remaining());  // the object is gone here already
    return;
  }
  call->handler(*target, r);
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

void NetworkSystem::ClientReady() {
  if (!clientConnected() || clientReady_) return;
  clientReady_ = true;
  if (!localClient_) {
    // The objects this device will own carry its owner key to every client.
    DeviceKeyMessage{deviceOwnerKey()}.Write(BeginMessage(kMsgDeviceKey));
    SendToServer(NetChannel::Reliable);
  }
  if (hostLink_.claimConnection != kNoConnection) {
    // Back after a host migration or a broken link: claim this device's objects before the
    // world comes, signing this host's own challenge (worthless to anyone else).
    SignClaim(hostChallenge_, hostLink_.claimConnection).Write(BeginMessage(kMsgClaim));
    SendToServer(NetChannel::Reliable);
    hostLink_.ClearClaim();
  }
  BeginMessage(kMsgReady);
  SendToServer(NetChannel::Reliable);
}

bool NetworkSystem::SetDeviceKey(std::span<const uint8_t> privateKey) {
  const auto publicKey = crypto::Ed25519PublicKey(privateKey);
  if (!publicKey) return false;
  devicePrivateKey_.assign(privateKey.begin(), privateKey.end());
  std::copy(publicKey->begin(), publicKey->end(), deviceOwnerKey_.begin());
  return true;
}

const OwnerKey& NetworkSystem::deviceOwnerKey() {
  if (devicePrivateKey_.empty()) {
    // No key of the device's own was set: one for this run, so claims still work within it.
    if (const auto key = crypto::Ed25519NewPrivateKey(); !key || !SetDeviceKey(*key)) {
      LogError("Cannot make a signing key: this device cannot claim its objects back.");
    }
  }
  return deviceOwnerKey_;
}

ClaimMessage NetworkSystem::SignClaim(uint64_t challenge, ConnectionId previousConnection) {
  ClaimMessage m;
  m.previousConnection = previousConnection;
  m.key = deviceOwnerKey();
  if (const auto signature = crypto::Ed25519Sign(devicePrivateKey_, ClaimSigningBytes(challenge, previousConnection))) {
    std::copy(signature->begin(), signature->end(), m.signature.begin());
  }
  return m;
}

void NetworkSystem::ClientAddPlayer(int slot, std::span<const uint8_t> extraMessage) {
  if (!clientConnected()) return;
  if (slot < 0 || slot >= kMaxPlayerSlots || extraMessage.size() > kMaxExtraMessage) {
    LogError("ClientAddPlayer: slot or extra message out of range.");
    return;
  }
  AddPlayerMessage{static_cast<uint8_t>(slot), extraMessage}.Write(BeginMessage(kMsgAddPlayer));
  SendToServer(NetChannel::Reliable);
}

void NetworkSystem::SendToServer(NetChannel channel) {
  if (!client_ || !MessageWritable(writer_)) return;
  // The host's own client has no socket to save.
  if (localClient_) {
    client_->Send(channel, writer_.bytes());
    return;
  }
  if (clientDatagrams_) {
    QueueDatagramMessage(channel);
    return;
  }
  QueueInBatch(channel == NetChannel::Reliable ? clientReliable_ : clientUnreliable_, channel, writer_.bytes(),
               [this](NetChannel c, std::span<const uint8_t> bytes) { client_->Send(c, bytes); });
}

// A command is reliable: over ENet it waits in the channel (numbered and sent again until a
// datagram that held it is acknowledged); a WebSocket link is a reliable stream already.
void NetworkSystem::SendCommandToServer() { SendToServer(NetChannel::Reliable); }

// Over ENet: a reliable message waits in the channel, an unreliable one in the batch of the
// held upstream datagram (which leaves early when full).
void NetworkSystem::QueueDatagramMessage(NetChannel channel) {
  const size_t frame = MessageBatch::FrameBytes(writer_.size());
  if (channel == NetChannel::Unreliable && 1 + frame <= kUnreliableBatchBytes) {
    if (clientUnreliable_.size() + frame > kUnreliableBatchBytes) SendUpstream();
    clientUnreliable_.Append(writer_.bytes());
    return;
  }
  if (!channel_.QueueReliable(writer_.bytes())) {
    LogWarning("Leaving the host: it has settled none of the last " + std::to_string(channel_.pending()) +
               " reliable messages.");
    StopClient();
  }
}

// The client's pose first, then its commands: the host moves the tank to the tick's pose
// before it checks the commands of that tick against it (over ENet the host's channel reads a
// datagram's pose before its reliable messages).
void NetworkSystem::SendUpstream() {
  upstreamHeld_ = false;
  if (client_ && clientDatagrams_) {
    channel_.SetTickSeconds(settings_.tickSeconds());
    const std::span<const uint8_t> frames = clientUnreliable_.empty() ? std::span<const uint8_t>() : clientUnreliable_.frames();
    channel_.Flush(world_.unscaledTime(), frames,
                   [this](std::span<const uint8_t> datagram) { client_->Send(NetChannel::Unreliable, datagram); });
  } else if (client_) {
    if (!clientUnreliable_.empty()) client_->Send(NetChannel::Unreliable, clientUnreliable_.packet());
    if (!clientReliable_.empty()) client_->Send(NetChannel::Reliable, clientReliable_.packet());
  }
  clientUnreliable_.Clear();
  clientReliable_.Clear();
}

}  // namespace platform
