// PeersList: the module that tells every client where the match's other devices are, so that
// when the host is lost the remaining devices can elect one of themselves and find it
// (network_migration_manager.h). It sees only NetworkSystem's public face.
//
// Host: Changed() when a connection became ready or left; at the start of the next network
// tick the list (ready remote connections with an address; none when settings().sharePeers
// is off) goes to every ready client. Client: peers() is the list the host last sent, kept
// through a host loss that kept the scene, until Forget(). Owned by NetworkSystem and plugged
// into it for its whole life. Main thread only.
#pragma once

#include <vector>

#include "platform/networking/control_messages.h"
#include "platform/networking/network_module.h"

namespace platform {

class NetworkSystem;

class PeersList : public NetworkModule {
 public:
  explicit PeersList(NetworkSystem& net) : net_(net) {}

  void Changed() { changed_ = true; }
  const std::vector<MigrationPeer>& peers() const { return peers_; }
  // Client: the TCP port the host took WebSocket players on (0: none), kept like peers().
  uint16_t hostWebSocketPort() const { return hostWebSocketPort_; }
  void Forget() {
    peers_.clear();
    hostWebSocketPort_ = 0;
  }
  // Client: a device that is gone too (the elected host never answered) leaves the list.
  void Drop(ConnectionId connection) {
    std::erase_if(peers_, [connection](const MigrationPeer& p) { return p.connection == connection; });
  }

  void HostTickStart() override;
  bool ClientReceive(MessageType type, NetReader& r) override;

 private:
  NetworkSystem& net_;
  std::vector<MigrationPeer> peers_;  // client: as the host last sent them
  uint16_t hostWebSocketPort_ = 0;    // client
  net_messages::PeersMessage sent_;   // host: kept, the list changes only when a device comes or goes
  bool changed_ = false;              // host
};

}  // namespace platform
