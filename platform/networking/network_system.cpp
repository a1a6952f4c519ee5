#include "platform/networking/network_system.h"

#include <algorithm>
#include <cmath>

#include "platform/networking/network_messages.h"
#include "platform/networking/sync_list.h"

namespace platform {

using namespace net_messages;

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

HostConnection* NetworkSystem::Conn(ConnectionId conn) {
  return conn < conns_.size() && conns_[conn].open() ? &conns_[conn] : nullptr;
}
const HostConnection* NetworkSystem::Conn(ConnectionId conn) const {
  return conn < conns_.size() && conns_[conn].open() ? &conns_[conn] : nullptr;
}

void NetworkSystem::RefuseLog(const std::string& text) const {
  if (settings_.logErrors) LogError(text);
}

// ---------------------------------------------------------------------------------------
// Sending

NetWriter& NetworkSystem::BeginMessage(MessageType type) {
  WriteMessageHeader(writer_, type);
  return writer_;
}

// A writer that refused a value (a NaN, an over-long string) wrote a placeholder in its
// place: such a message would carry a wrong value as if it were right, so it is not sent.
bool NetworkSystem::MessageWritable() const {
  if (writer_.ok()) return true;
  NetReader header(writer_.bytes());
  const uint32_t type = header.ReadPacked();
  const char* name = type < std::size(kMessageNames) ? kMessageNames[type] : "?";
  LogError(std::string("A ") + name + " message was not sent: a value in it could not be written.");
  return false;
}

// A reliable batch may grow to the largest message (ENet splits it into fragments); an
// unreliable one stays inside one datagram, since a lost fragment would lose all of it.
namespace {
constexpr size_t kUnreliableBatchBytes = 1200;
}

template <class SendFn>
void NetworkSystem::Queue(MessageBatch& batch, NetChannel channel, SendFn send) {
  QueueMessage(batch, channel, writer_.bytes(), send);
}

template <class SendFn>
void NetworkSystem::QueueMessage(MessageBatch& batch, NetChannel channel, std::span<const uint8_t> message,
                                 SendFn send) {
  const size_t limit = channel == NetChannel::Reliable ? kMaxMessageBytes : kUnreliableBatchBytes;
  const size_t frame = MessageBatch::FrameBytes(message.size());
  if (!batch.empty() && batch.size() + frame > limit) {
    send(channel, batch.packet());
    batch.Clear();
  }
  if (batch.size() + frame > limit) {
    send(channel, message);  // too big for any batch: alone, still in order
    return;
  }
  batch.Append(message);
}

void NetworkSystem::SendToServer(NetChannel channel) {
  if (!client_ || !MessageWritable()) return;
  // The host's own client has no socket to save.
  if (localClient_) {
    client_->Send(channel, writer_.bytes());
    return;
  }
  Queue(channel == NetChannel::Reliable ? clientReliable_ : clientUnreliable_, channel,
        [this](NetChannel c, std::span<const uint8_t> bytes) { client_->Send(c, bytes); });
}

void NetworkSystem::SendCommandToServer() {
  if (!client_ || !MessageWritable()) return;
  if (localClient_) {
    client_->Send(NetChannel::Reliable, writer_.bytes());
    return;
  }
  if (!commands_.Queue(writer_.bytes())) {
    LogWarning("The host has acknowledged none of the last " + std::to_string(CommandSender::kMaxPending) +
               " commands: the oldest is given up.");
  }
}

// Appends to the upstream datagram being held.
void NetworkSystem::QueueUpstream(std::span<const uint8_t> message) {
  QueueMessage(clientUnreliable_, NetChannel::Unreliable, message,
               [this](NetChannel c, std::span<const uint8_t> bytes) { client_->Send(c, bytes); });
}

void NetworkSystem::SendToConnection(ConnectionId conn, NetChannel channel) {
  if (!server_ || !MessageWritable()) return;
  HostConnection* c = Conn(conn);
  if (conn == kLocalConnection || !c) {
    server_->Send(conn, channel, writer_.bytes());
    return;
  }
  Queue(channel == NetChannel::Reliable ? c->reliable : c->unreliable, channel,
        [this, conn](NetChannel ch, std::span<const uint8_t> bytes) { server_->Send(conn, ch, bytes); });
}

// Written for each ready client (its own one included), naming the object by its step from
// that link's last unspawn.
void NetworkSystem::SendUnspawn(NetObjectId netId) {
  if (!server_) return;
  for (ConnectionId conn : server_->connections()) {
    HostConnection* c = Conn(conn);
    if (!c || !IsReady(conn)) continue;
    WriteObjectStep(BeginMessage(kMsgUnspawn), netId, c->dictionary.lastUnspawned);
    c->dictionary.lastUnspawned = netId;
    SendToConnection(conn, NetChannel::Reliable);
  }
}

void NetworkSystem::SendToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except) {
  if (!server_ || !MessageWritable()) return;
  // A remote call follows the state changes made before it: those go into the batches
  // first. (A list change carries its own item, and the list's full form in a delta would
  // already hold it.)
  const bool rpc = !writer_.bytes().empty() && writer_.bytes()[0] == kMsgRpc;
  if (rpc && !writingState_) {
    held_.assign(writer_.bytes().begin(), writer_.bytes().end());
    writingState_ = true;
    SendDirtyState();
    writingState_ = false;
    writer_.Clear();
    writer_.WriteBytes(held_);
  }
  if (rpc) {
    SendRpcToReadyClients(channel, includeLocal, except);
    return;
  }
  for (ConnectionId conn : server_->connections()) {
    if (conn == except || !IsReady(conn)) continue;
    if (conn == kLocalConnection && !includeLocal) continue;
    SendToConnection(conn, channel);
  }
}

// A remote call names its id by each connection's table: the message is written afresh for
// each connection from the one in the writer (type, full id, then the object and arguments).
void NetworkSystem::SendRpcToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except) {
  held_.assign(writer_.bytes().begin(), writer_.bytes().end());
  NetReader header(held_);
  header.ReadPacked();  // the type
  const uint32_t callId = header.ReadPacked();
  const size_t rest = held_.size() - header.remaining();
  if (!header.ok()) return;
  for (ConnectionId conn : server_->connections()) {
    if (conn == except || !IsReady(conn)) continue;
    if (conn == kLocalConnection && !includeLocal) continue;
    HostConnection* c = Conn(conn);
    NetWriter& w = BeginMessage(kMsgRpc);
    bool newCall = false;
    if (c) {
      newCall = c->dictionary.calls.Write(w, callId);
    } else {
      w.WritePacked(0);
      w.WritePacked(callId);
    }
    w.WriteBytes(std::span<const uint8_t>(held_).subspan(rest));
    if (newCall && MessageWritable()) c->dictionary.calls.Commit(callId);
    SendToConnection(conn, channel);
  }
}

// Every connection's batches go out together, reliable first (a spawn arrives before the
// pose that names it), so one flush puts them into one datagram per connection.
void NetworkSystem::FlushBatches() {
  if (server_) {
    const double now = world_.unscaledTime();
    const double keepAlive = settings_.silenceTimeout / 4;
    for (ConnectionId conn : server_->connections()) {
      HostConnection* c = Conn(conn);
      if (!c) continue;
      if (c->commands.ackDue && conn != kLocalConnection) {
        // With the tick's reliable batch when there is one (its framing is paid already); a
        // lost acknowledgement costs a copy of the commands, nothing more.
        c->commands.ackDue = false;
        BeginMessage(kMsgCommandAck).WriteU8(c->commands.last);
        SendToConnection(conn, c->reliable.empty() ? NetChannel::Unreliable : NetChannel::Reliable);
      }
      // An idle link still carries a datagram now and then, so that the client can tell a
      // quiet host from a lost one.
      if (conn != kLocalConnection && c->KeepAliveDue(now, keepAlive)) {
        c->unreliable.Append(BeginMessage(kMsgKeepAlive).bytes());
      }
      if (!c->reliable.empty()) server_->Send(conn, NetChannel::Reliable, c->reliable.packet());
      if (!c->unreliable.empty()) server_->Send(conn, NetChannel::Unreliable, c->unreliable.packet());
      c->reliable.Clear();
      c->unreliable.Clear();
    }
  }
}

// The client's pose first, then its commands: the host moves the tank to the tick's pose
// before it checks the commands of that tick against it.
void NetworkSystem::SendUpstream() {
  upstreamHeld_ = false;
  if (client_) {
    if (!localClient_ && commands_.pending() > 0) {
      commands_.SetTickSeconds(settings_.tickSeconds());
      commands_.WriteDue(
          world_.unscaledTime(),
          [this](uint8_t seq) {
            const uint8_t marker[] = {static_cast<uint8_t>(kMsgCommandSeq), seq};
            QueueUpstream(marker);
          },
          [this](std::span<const uint8_t> command) { QueueUpstream(command); });
    }
    if (!clientUnreliable_.empty()) client_->Send(NetChannel::Unreliable, clientUnreliable_.packet());
    if (!clientReliable_.empty()) client_->Send(NetChannel::Reliable, clientReliable_.packet());
  }
  clientUnreliable_.Clear();
  clientReliable_.Clear();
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

// Objects switched on or off at the host since the last tick, in one message: (id << 1 |
// on) per object. Remote calls that switch objects themselves (a tank's death) still run on
// every client; this keeps everything else in step, and costs nothing while nothing changes.
void NetworkSystem::SendActivityChanges() {
  NetWriter* w = nullptr;
  for (auto& [netId, id] : serverObjects_) {
    const bool active = id->object().activeSelf();
    if (active == id->sentActive_) continue;
    id->sentActive_ = active;
    if (!w) w = &BeginMessage(kMsgActive);
    w->WritePacked((netId << 1) | (active ? 1u : 0u));
  }
  if (w) SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/false);
}

// ---------------------------------------------------------------------------------------

void NetworkSystem::OnFrameStart() {
  // Stopping from inside a receive callback would pull the client out from under itself:
  // stops requested there happen once the transports returned.
  servicing_ = true;
  if (server_) server_->Service();
  if (client_) client_->Service();
  if (server_) {
    DropStalledJoins();
    ExpireHeldObjects();
  }
  servicing_ = false;
  RunDeferredStops();
  ServiceLostHost();
}

void NetworkSystem::OnFrameEnd() {
  const double now = world_.unscaledTime();
  if (now + 1e-9 >= nextSendTime_) {
    // On the tick grid; after a stall, the next tick is one interval from now.
    nextSendTime_ = std::max(nextSendTime_ + settings_.tickSeconds(), now + 1e-6);
    if (server_) {
      if (peersChanged_) SendPeers();
      SendActivityChanges();
      SendDirtyState();
      for (NetworkModule* m : modules_) m->HostTick();
    }
    if (client_ && !localClient_) {
      for (NetworkModule* m : modules_) m->ClientTick();
    }
    FlushBatches();
    if (server_) server_->Flush();
    // A remote client holds the tick's packets for the host's next datagram (see
    // WireClientHandlers), so they share the datagram that acknowledges it.
    if (client_ && !localClient_ && !upstreamHeld_ &&
        (!clientReliable_.empty() || !clientUnreliable_.empty() || commands_.HasDue(now))) {
      upstreamHeld_ = true;
      upstreamHeldSince_ = now;
      return;
    }
  }
  // No datagram from the host within a tick (a quiet host, a lost datagram): send anyway.
  if (upstreamHeld_ && now - upstreamHeldSince_ + 1e-9 >= settings_.tickSeconds()) {
    SendUpstream();
    if (client_) client_->Flush();
  }
}

void NetworkSystem::OnObjectDestroyed(Object& object) {
  auto* id = object.GetComponent<NetworkIdentity>();
  if (!id || id->netId_ == 0) return;
  if (id->isServer_ && server_) SendUnspawn(id->netId_);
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

void NetworkSystem::PlugIn(NetworkModule& module) {
  if (std::find(modules_.begin(), modules_.end(), &module) == modules_.end()) modules_.push_back(&module);
}

void NetworkSystem::Unplug(NetworkModule& module) { std::erase(modules_, &module); }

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
    w.WriteId128(ToNet(id->assetId_));
    w.WriteBool(id->object().activeSelf());
    for (NetworkBehaviour* b : id->behaviours_) b->OnSerialize(w, true);
    for (uint8_t byte : w.bytes()) mix(byte);
  }
  return hash;
}

}  // namespace platform
