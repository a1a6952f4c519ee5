#include "platform/networking/network_migration_manager.h"

#include <algorithm>

#include "platform/log.h"

namespace platform {
namespace {
std::string Dotted(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
         "." + std::to_string(ip & 0xFF);
}
}  // namespace

std::optional<NetworkMigrationManager::PeerInfo> NetworkMigrationManager::Elect(std::span<const MigrationPeer> peers,
                                                                                ConnectionId self, uint16_t port) {
  const MigrationPeer* best = nullptr;
  bool others = false;
  for (const MigrationPeer& p : peers) {
    if (p.connection == kLocalConnection || p.connection == kNoConnection) continue;  // the lost host
    if (p.connection != self) others = true;
    if (p.ipv4 == 0) continue;  // a device that cannot host (a page on WebSocket)
    if (!best || p.connection < best->connection) best = &p;
  }
  if (!best || !others) return std::nullopt;
  return PeerInfo{best->connection, NetAddress{best->ipv4, port}};
}

std::optional<NetworkMigrationManager::PeerInfo> NetworkMigrationManager::FindNewHost(bool& youAreNewHost) const {
  youAreNewHost = false;
  const NetworkManager* m = manager();
  if (!m) return std::nullopt;
  auto elected = Elect(m->network().migrationPeers(), oldServerConnectionId, static_cast<uint16_t>(m->networkPort));
  if (elected) youAreNewHost = elected->connection == oldServerConnectionId;
  return elected;
}

bool NetworkMigrationManager::BecomeNewHost(int port) {
  NetworkManager* m = manager();
  if (!m) return false;
  m->networkPort = port;
  // A match played on this machine's loopback stays there: its peers reach no other address,
  // and they look for this device where the lost host saw it (127.0.0.1, or another loopback
  // address it plays from).
  if (m->networkAddress.rfind("127.", 0) == 0) {
    m->bindAddress = Dotted(newHostAddress.ipv4 >> 24 == 127 ? newHostAddress.ipv4 : 0x7F000001u);
  }
  // The battlefield stays: the kept objects live in it.
  m->onlineScene = world().activeSceneName();
  if (!m->StartHost()) {
    LogError("Could not take over the match as its host on port " + std::to_string(port) + ".");
    return false;
  }
  LogInfo("Took over the match as its host on port " + std::to_string(m->network().serverPort()) + ".");
  return true;
}

bool NetworkMigrationManager::ReconnectToNewHost() {
  NetworkManager* m = manager();
  if (!m) return false;
  m->networkAddress = Dotted(newHostAddress.ipv4);
  LogInfo("Rejoining the match at its new host " + m->networkAddress + ":" + std::to_string(m->networkPort) + ".");
  return m->StartClient();
}

void NetworkMigrationManager::Reset(int reconnectId) {
  waitingToBecomeNewHost = false;
  waitingReconnectToNewHost = false;
  oldServerConnectionId = reconnectId < 0 ? kNoConnection : static_cast<ConnectionId>(reconnectId);
}

void RegisterNetworkMigrationManager() { RegisterComponent<NetworkMigrationManager>(); }

}  // namespace platform
