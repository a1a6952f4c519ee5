// The replicator: what the host sends its clients, tick by tick (replicator.h says how).
#include "platform/networking/replicator.h"

#include "platform/networking/network_system.h"

#include <algorithm>

#include "platform/networking/batch_queue.h"
#include "platform/networking/network_messages.h"
#include "platform/networking/sync_list.h"

namespace platform {

using namespace net_messages;

NetWriter& Replicator::BeginMessage(MessageType type) {
  WriteMessageHeader(writer_, type);
  return writer_;
}

HostConnection* Replicator::Conn(ConnectionId conn) {
  return conn < conns_.size() && conns_[conn].open() ? &conns_[conn] : nullptr;
}

bool Replicator::IsReady(ConnectionId conn) {
  const HostConnection* c = Conn(conn);
  return c && c->ready();
}

// A writer that refused a value (a NaN, an over-long string) wrote a placeholder in its
// place: such a message would carry a wrong value as if it were right, so it is not sent.
bool MessageWritable(const NetWriter& writer) {
  if (writer.ok()) return true;
  NetReader header(writer.bytes());
  const uint32_t type = header.ReadPacked();
  const char* name = type < std::size(kMessageNames) ? kMessageNames[type] : "?";
  LogError(std::string("A ") + name + " message was not sent: a value in it could not be written.");
  return false;
}

void Replicator::SendToConnection(ConnectionId conn, NetChannel channel) {
  if (!server_ || !MessageWritable(writer_)) return;
  HostConnection* c = Conn(conn);
  if (conn == kLocalConnection || !c) {
    server_->Send(conn, channel, writer_.bytes());
    return;
  }
  if (c->datagrams) {
    const size_t frame = MessageBatch::FrameBytes(writer_.size());
    if (channel == NetChannel::Unreliable && 1 + frame <= kUnreliableBatchBytes) {
      if (c->unreliable.size() + frame > kUnreliableBatchBytes) FlushDatagrams(conn, *c, false);
      c->unreliable.Append(writer_.bytes());
    } else if (!c->channel.QueueReliable(writer_.bytes()) && !c->backlogged) {
      // Closed at the tick (callers may be walking the connections now).
      LogWarning("Disconnecting connection " + std::to_string(conn) + ": " + std::to_string(c->channel.pending()) +
                 " reliable messages wait for it, over its backlog limit.");
      c->backlogged = true;
    }
    return;
  }
  QueueInBatch(channel == NetChannel::Reliable ? c->reliable : c->unreliable, channel, writer_.bytes(),
               [this, conn](NetChannel ch, std::span<const uint8_t> bytes) { server_->Send(conn, ch, bytes); });
}

void Replicator::SendToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except) {
  if (!server_ || !MessageWritable(writer_)) return;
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
void Replicator::SendRpcToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except) {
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
    if (newCall && MessageWritable(writer_)) c->dictionary.calls.Commit(callId);
    SendToConnection(conn, channel);
  }
}


// Written for each ready client (its own one included), naming the object by its step from
// that link's last unspawn.
void Replicator::SendUnspawn(NetObjectId netId) {
  if (!server_) return;
  for (ConnectionId conn : server_->connections()) {
    HostConnection* c = Conn(conn);
    if (!c || !IsReady(conn)) continue;
    WriteObjectStep(BeginMessage(kMsgUnspawn), netId, c->dictionary.lastUnspawned);
    c->dictionary.lastUnspawned = netId;
    SendToConnection(conn, NetChannel::Reliable);
  }
}

// Objects switched on or off at the host since the last tick, in one message: (id << 1 |
// on) per object. Remote calls that switch objects themselves (a tank's death) still run on
// every client; this keeps everything else in step, and costs nothing while nothing changes.
void Replicator::SendActivityChanges() {
  NetWriter* w = nullptr;
  for (auto& [netId, id] : objects_) {
    const bool active = id->object().activeSelf();
    if (active == id->sentActive_) continue;
    id->sentActive_ = active;
    if (!w) w = &BeginMessage(kMsgActive);
    w->WritePacked((netId << 1) | (active ? 1u : 0u));
  }
  if (w) SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/false);
}

// Every object changed since the last call, in one record (network_messages.h).
void Replicator::SendDirtyState() {
  dirty_.clear();
  for (auto& [netId, id] : objects_) {
    bool dirty = false;
    for (NetworkBehaviour* b : id->behaviours_) dirty |= b->dirtyBits_ != 0;
    if (dirty) dirty_.push_back(netId);
  }
  if (dirty_.empty()) return;
  std::sort(dirty_.begin(), dirty_.end());
  record_.Clear();
  uint32_t last = 0;
  uint32_t count = 0;
  for (NetObjectId netId : dirty_) {
    NetworkIdentity& id = *objects_[netId];
    stateWriter_.Clear();
    WriteState(id, stateWriter_, /*initial=*/false);
    for (NetworkBehaviour* b : id.behaviours_) b->ClearAllDirtyBits();
    if (!stateWriter_.ok()) {
      LogError("The state of object " + std::to_string(netId) + " was not sent: a value in it could not be written.");
      continue;
    }
    WriteStateEntry(record_, netId, last, stateWriter_.bytes());
    ++count;
  }
  if (count == 0) return;
  NetWriter& w = BeginMessage(kMsgState);
  w.WritePacked(count);
  w.WriteBytes(record_.bytes());
  SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/false);
}

bool Replicator::WriteState(NetworkIdentity& id, NetWriter& w, bool initial) {
  bool wrote = false;
  for (NetworkBehaviour* b : id.behaviours_) wrote |= b->OnSerialize(w, initial);
  return wrote;
}

void Replicator::WriteSpawn(NetworkIdentity& id, ConnectionId to) {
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
    w.WriteBytes(id.ownerKey_);
  }
  WriteSpawnPose(w, forms, position, rotation, settings_.poseBoundsMin, settings_.poseBoundsMax);
  // The initial form ends the message: its length is the message's rest.
  w.WriteBytes(stateWriter_.bytes());
  if (c && MessageWritable(writer_)) {
    c->dictionary.lastSpawned = id.netId_;
    if (newAsset) c->dictionary.assets.Commit(id.assetId_);
    if (forms & kSpawnQuantised) c->dictionary.spawnHeight = QuantizeToU16(position.y, settings_.poseBoundsMin.y, settings_.poseBoundsMax.y);
  }
  SendToConnection(to, NetChannel::Reliable);
}

void Replicator::SpawnObjectsFor(ConnectionId conn) {
  // Spawn in id order so that references to earlier objects resolve on arrival. Objects that
  // are switched off (a dead tank, a flag taken off the field) come too, switched off: they
  // stay in the match and may come back at any time.
  std::vector<NetObjectId> ids;
  ids.reserve(objects_.size());
  for (auto& [netId, identity] : objects_) ids.push_back(netId);
  std::sort(ids.begin(), ids.end());
  for (NetObjectId netId : ids) WriteSpawn(*objects_[netId], conn);
  BeginMessage(kMsgSpawnDone);
  SendToConnection(conn, NetChannel::Reliable);
}

void Replicator::FlushDatagrams(ConnectionId conn, HostConnection& c, bool force) {
  c.channel.SetTickSeconds(settings_.tickSeconds());
  const std::span<const uint8_t> frames = c.unreliable.empty() ? std::span<const uint8_t>() : c.unreliable.frames();
  c.channel.Flush(world_.unscaledTime(), frames,
                  [this, conn](std::span<const uint8_t> datagram) { server_->Send(conn, NetChannel::Unreliable, datagram); },
                  force);
  c.unreliable.Clear();
}

// Every connection's batches go out together, reliable first (a spawn arrives before the
// pose that names it), so one flush puts them into one datagram per connection.
void Replicator::FlushBatches(double now) {
  if (server_) {
    const double keepAlive = settings_.silenceTimeout / 4;
    for (ConnectionId conn : server_->connections()) {
      HostConnection* c = Conn(conn);
      if (!c) continue;
      if (c->backlogged) {
        cut_.push_back(conn);
        continue;
      }
      if (c->datagrams) {
        // The channel's datagram is the keep-alive too: its header alone, when nothing else goes.
        const bool sending = !c->unreliable.empty() || c->channel.HasDue(world_.unscaledTime());
        FlushDatagrams(conn, *c, c->KeepAliveDue(now, keepAlive, sending));
        continue;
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
    for (ConnectionId conn : cut_) server_->Disconnect(conn);
    cut_.clear();
  }
}

}  // namespace platform
