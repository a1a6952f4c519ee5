// The host tells every client where the match's other devices are, so that when the host is
// lost the remaining devices can elect one of themselves and find it.
#include "platform/networking/network_system.h"

#include "platform/networking/control_messages.h"

namespace platform {

using namespace net_messages;

void NetworkSystem::SendPeers() {
  peersChanged_ = false;
  PeersMessage& m = peersScratch_;  // kept: the list changes only when a device comes or goes
  m.peers.clear();
  for (ConnectionId conn : settings_.sharePeers ? server_->connections() : std::span<const ConnectionId>()) {
    if (conn == kLocalConnection || !IsReady(conn)) continue;
    if (const auto address = server_->peerAddress(conn)) m.peers.push_back({conn, address->ipv4});
  }
  m.Write(BeginMessage(kMsgPeers));
  SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/false);
}

void NetworkSystem::HandlePeers(NetReader& r) {
  PeersMessage m;
  if (m.Read(r)) peers_ = std::move(m.peers);
}

}  // namespace platform
