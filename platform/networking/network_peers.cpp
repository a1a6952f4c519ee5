#include "platform/networking/peers_list.h"

#include "platform/networking/network_system.h"

namespace platform {

void PeersList::HostTickStart() {
  if (!changed_) return;
  changed_ = false;
  sent_.peers.clear();
  for (ConnectionId conn : net_.settings().sharePeers ? net_.connections() : std::span<const ConnectionId>()) {
    if (conn == kLocalConnection || !net_.IsReady(conn)) continue;
    // A device on WebSocket (a page) cannot listen for players: it is listed without an
    // address, so every device counts it as a player left but never elects it host.
    if (net_.serverLink(conn) == NetLink::WebSocket) {
      sent_.peers.push_back({conn, 0});
      continue;
    }
    if (const auto address = net_.PeerAddress(conn)) sent_.peers.push_back({conn, address->ipv4});
  }
  sent_.hostWebSocketPort = net_.serverWebSocketPort();
  sent_.Write(net_.BeginMessage(kMsgPeers));
  net_.SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/false);
}

bool PeersList::ClientReceive(MessageType type, NetReader& r) {
  if (type != kMsgPeers) return false;
  net_messages::PeersMessage m;
  if (m.Read(r)) {
    peers_ = std::move(m.peers);
    hostWebSocketPort_ = m.hostWebSocketPort;
  }
  return true;
}

}  // namespace platform
