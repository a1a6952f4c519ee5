// NetworkSystem: the parts of a World's multiplayer and the order they run in each frame.
// OnFrameStart services the transports (every message is handled there), the host's join
// deadlines and held objects, then a client that lost its host; OnFrameEnd, at each network
// tick, has the replicator write the tick and flush it, then sends a remote client's upstream.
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
  PlugIn(peersList_);  // first: the peers list leads each tick's reliable batch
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
      for (NetworkModule* m : modules_) m->HostTickStart();
      replicator_.SendActivityChanges();
      replicator_.SendDirtyState();
      for (NetworkModule* m : modules_) m->HostTick();
    }
    if (client_ && !localClient_) {
      for (NetworkModule* m : modules_) m->ClientTick();
    }
    replicator_.FlushBatches(now);
    if (server_) server_->Flush();
    // A remote client holds the tick's packets for the host's next datagram (see
    // WireClientHandlers), so they share the datagram that acknowledges it.
    if (client_ && !localClient_ && !upstreamHeld_ &&
        (!clientReliable_.empty() || !clientUnreliable_.empty() || (clientDatagrams_ && channel_.HasDue(now)))) {
      upstreamHeld_ = true;
      upstreamHeldSince_ = now;
      return;
    }
  }
  // Over WebSocket the host's kernel acknowledges what this client sends, and holds that
  // acknowledgement 40 ms at least for the host's next message to carry it. Sent as soon as
  // a host message arrives, the upstream reaches the host just after its tick and waits
  // longer than that: a bare acknowledgement segment per tick to the page. A quarter tick
  // later, it arrives in time to ride the host's next tick (and this end's acknowledgement
  // of the host's message rides it too).
  const bool afterHostMessage = client_ && client_->link() == NetLink::WebSocket && hostMessageAt_ >= upstreamHeldSince_ &&
                                now - hostMessageAt_ + 1e-9 >= settings_.tickSeconds() / 4;
  // No datagram from the host within a tick (a quiet host, a lost datagram): send anyway.
  if (upstreamHeld_ && (afterHostMessage || now - upstreamHeldSince_ + 1e-9 >= settings_.tickSeconds())) {
    SendUpstream();
    if (client_) client_->Flush();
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

void NetworkSystem::OnObjectDestroyed(Object& object) {
  auto* id = object.GetComponent<NetworkIdentity>();
  if (!id || id->netId_ == 0) return;
  if (id->isServer_ && server_) replicator_.SendUnspawn(id->netId_);
  ForgetObject(*id);
}

NetWriter& NetworkSystem::BeginMessage(MessageType type) {
  WriteMessageHeader(writer_, type);
  return writer_;
}

void NetworkSystem::SendToConnection(ConnectionId conn, NetChannel channel) {
  replicator_.SendToConnection(conn, channel);
}

void NetworkSystem::SendToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except) {
  replicator_.SendToReadyClients(channel, includeLocal, except);
}

void NetworkSystem::SendRpcToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except) {
  replicator_.SendRpcToReadyClients(channel, includeLocal, except);
}

void NetworkSystem::SendUnspawn(NetObjectId netId) { replicator_.SendUnspawn(netId); }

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

void NetworkSystem::PlugIn(NetworkModule& module) {
  if (std::find(modules_.begin(), modules_.end(), &module) == modules_.end()) modules_.push_back(&module);
}

void NetworkSystem::Unplug(NetworkModule& module) { std::erase(modules_, &module); }

const char* NetworkSystem::MessageTypeName(MessageType type) {
  return type < std::size(kMessageNames) ? kMessageNames[type] : "?";
}

HostTraffic NetworkSystem::SocketTraffic() const {
  HostTraffic total = server_ ? server_->hostTraffic() : HostTraffic{};
  if (client_) {
    total += client_->hostTraffic();
  }
  return total;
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
