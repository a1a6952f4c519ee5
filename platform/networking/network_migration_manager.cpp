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
  // Elect skips kNoConnection, so a device without an old connection id is never told it is the
  // new host.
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
  // The pages of the match follow on the lost host's WebSocket port: listen there too, unless
  // this device was told a port of its own. A port this machine cannot take costs the pages
  // only: the match goes on for the others.
  const uint16_t pagesPort = m->network().migrationWebSocketPort();
  const int32_t ownWebSocketPort = m->webSocketPort;
  if (ownWebSocketPort < 0 && pagesPort != 0) m->webSocketPort = pagesPort;
  bool started = m->StartHost();
  if (!started && m->webSocketPort != ownWebSocketPort) {
    LogWarning("Could not take WebSocket players on TCP port " + std::to_string(pagesPort) +
               ": taking over the match without them.");
    m->webSocketPort = ownWebSocketPort;
    started = m->StartHost();
  }
  // Only this match takes them: a match this device hosts later listens as it was told.
  m->webSocketPort = ownWebSocketPort;
  if (!started) {
    LogError("Could not take over the match as its host on port " + std::to_string(port) + ".");
    return false;
  }
  const uint16_t webSocket = m->network().serverWebSocketPort();
  LogInfo("Took over the match as its host on port " + std::to_string(m->network().serverPort()) +
          (webSocket != 0 ? " (WebSocket players on TCP port " + std::to_string(webSocket) + ")." : "."));
  return true;
}

bool NetworkMigrationManager::ReconnectToNewHost() {
  NetworkManager* m = manager();
  if (!m) return false;
  m->networkAddress = Dotted(newHostAddress.ipv4);
  // A device on WebSocket (a page) finds the new host where the lost one took it.
  if (m->clientWebSocket && m->network().migrationWebSocketPort() != 0) {
    m->networkPort = m->network().migrationWebSocketPort();
  }
  LogInfo("Rejoining the match at its new host " + std::string(m->clientWebSocket ? "ws://" : "") + m->networkAddress +
          ":" + std::to_string(m->networkPort) + ".");
  return m->StartClient();
}

void NetworkMigrationManager::Reset(int reconnectId) {
  waitingToBecomeNewHost = false;
  waitingReconnectToNewHost = false;
  // newHostAddress and attached keep their values.
  oldServerConnectionId = reconnectId < 0 ? kNoConnection : static_cast<ConnectionId>(reconnectId);
}

void RegisterNetworkMigrationManager() { RegisterComponent<NetworkMigrationManager>(); }

}  // namespace platform
