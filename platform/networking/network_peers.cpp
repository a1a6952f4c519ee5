// The host tells every client where the match's other devices are, so that when the host is
// lost the remaining devices can elect one of themselves and find it.
#include "platform/networking/network_system.h"

namespace platform {
namespace {
constexpr uint32_t kMaxPeers = 4096;
}

void NetworkSystem::SendPeers() {
  peersChanged_ = false;
  NetWriter& w = BeginMessage(kMsgPeers);
  uint32_t count = 0;
  for (ConnectionId conn : server_->connections()) {
    if (conn != kLocalConnection && IsReady(conn) && server_->peerAddress(conn)) ++count;
  }
  w.WritePacked(count);
  for (ConnectionId conn : server_->connections()) {
    if (conn == kLocalConnection || !IsReady(conn)) continue;
    if (const auto address = server_->peerAddress(conn)) {
      w.WritePacked(conn);
      w.WriteU32(address->ipv4);
    }
  }
  SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/false);
}

void NetworkSystem::HandlePeers(NetReader& r) {
  const uint32_t count = r.ReadPacked();
  if (!r.ok() || count > kMaxPeers) {
    r.Fail();
    return;
  }
  std::vector<MigrationPeer> peers;
  peers.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    MigrationPeer p;
    const uint32_t conn = r.ReadPacked();
    p.ipv4 = r.ReadU32();
    if (!r.ok() || conn == kLocalConnection || conn >= kNoConnection) {
      r.Fail();
      return;
    }
    p.connection = static_cast<ConnectionId>(conn);
    peers.push_back(p);
  }
  if (!r.Complete()) {
    r.Fail();
    return;
  }
  peers_ = std::move(peers);
}

}  // namespace platform
