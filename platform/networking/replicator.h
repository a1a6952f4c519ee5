// Replicator: what the host sends its clients, tick by tick, and how a datagram is laid out.
//
// Datagram layout: each connection is sent one datagram per network tick (a few more while a
// joining client's world goes out). Over ENet it is a datagram of the connection's
// DatagramChannel: the reliable messages not yet acknowledged that are due, then the
// unreliable ones (datagram_channel.h); over WebSocket a reliable batch and an unreliable one
// (MessageBatch: each message framed by its length). In a tick the host writes, in this
// order: the modules' tick start (the peers list), activity changes (one message for every
// object switched on or off), the dirty state of every changed object (one record, see
// network_messages.h), then the modules' tick (poses); then FlushBatches sends it all.
// Messages sent between ticks (remote calls, list changes, spawns, unspawns) wait in the
// order they were sent; a remote call first flushes the state changed before it. Spawns and
// remote calls name assets and calls through each link's dictionary (link_dictionary.h). The
// host's own client has no socket and gets its messages at once.
//
// Handed by NetworkSystem, which owns them all: the settings, the host's object table, the
// connections, the message being written (NetworkSystem::BeginMessage) and the server (null
// while none runs). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/networking/host_connection.h"
#include "platform/networking/net_object_table.h"
#include "platform/networking/transport.h"
#include "platform/networking/wire.h"

namespace platform {

struct NetworkSettings;
class World;

// False (logged) for a message whose writer refused a value (a NaN, an over-long string): it
// holds a placeholder in its place and would carry a wrong value as if it were right.
bool MessageWritable(const NetWriter& writer);

class Replicator {
 public:
  Replicator(const World& world, const NetworkSettings& settings, NetObjectTable& objects,
             std::vector<HostConnection>& conns, NetWriter& writer, std::unique_ptr<NetServer>& server)
      : world_(world), settings_(settings), objects_(objects), conns_(conns), writer_(writer), server_(server) {}

  // --- the message being written, to one connection or to every ready one
  void SendToConnection(ConnectionId conn, NetChannel channel);
  void SendToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except = kNoConnection);
  void SendRpcToReadyClients(NetChannel channel, bool includeLocal, ConnectionId except);
  // --- objects coming and going
  void WriteSpawn(NetworkIdentity& id, ConnectionId to);
  // Every object, in id order, then "spawn done": the world for a connection that became ready.
  void SpawnObjectsFor(ConnectionId conn);
  void SendUnspawn(NetObjectId netId);
  // --- the tick
  void SendActivityChanges();
  void SendDirtyState();
  // `now`: unscaled time, for the keep-alives.
  void FlushBatches(double now);

 private:
  NetWriter& BeginMessage(MessageType type);
  HostConnection* Conn(ConnectionId conn);
  bool IsReady(ConnectionId conn);
  bool WriteState(NetworkIdentity& id, NetWriter& w, bool initial);
  // Sends what the channel of an ENet connection has due, with its unreliable batch.
  void FlushDatagrams(ConnectionId conn, HostConnection& c, bool force);

  const World& world_;
  const NetworkSettings& settings_;
  NetObjectTable& objects_;
  std::vector<HostConnection>& conns_;
  NetWriter& writer_;
  std::unique_ptr<NetServer>& server_;
  NetWriter stateWriter_{1024};
  std::vector<uint8_t> held_ = std::vector<uint8_t>(1024);  // a message set aside meanwhile
  std::vector<ConnectionId> cut_;  // connections over their backlog, closed after the flush
  std::vector<NetObjectId> dirty_;  // SendDirtyState's objects, kept for the next tick
  NetWriter record_{1024};
  bool writingState_ = false;
};

}  // namespace platform
