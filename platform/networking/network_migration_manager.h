// NetworkMigrationManager: keeps a match going when its host is lost. It sits on the object
// of the connection manager; when a client loses its host mid-match, the manager hands the
// loss to it before anything is cleaned up (OnClientDisconnectedFromHost), and a game's
// subclass decides what to do with the election's result.
//
// Election: every device knows the match's remote devices from the host (migrationPeers:
// connection id at the host, IPv4 address). The new host is the one of them with the lowest
// connection id, so every remaining device computes the same answer without talking to the
// others. A device that finds no other device left has nobody to play with: no host. A
// device listed without an address (0: a page on WebSocket, which cannot listen) counts as
// a device left but is never elected.
// The new host listens on the lost host's port (the manager's networkPort) at its own address
// (on loopback only, when the lost host was on loopback).
//
// Lifetime: lives as long as its object (which survives scene loads with the manager).
// Main thread only; BecomeNewHost and ReconnectToNewHost must run after the host-lost
// notification returned (from Update), never inside it.
#pragma once

#include <optional>

#include "platform/networking/network_manager.h"

namespace platform {

class NetworkMigrationManager : public Component {
 public:
  static constexpr std::string_view kTypeName = "NetworkMigrationManager";

  template <class B>
  static void Describe(B&) {}

  // Migration state (see the header comment).
  NetAddress newHostAddress;
  bool waitingToBecomeNewHost = false;
  bool waitingReconnectToNewHost = false;
  ConnectionId oldServerConnectionId = kNoConnection;
  // False: host losses end the match as usual.
  bool attached = true;

  struct PeerInfo {
    ConnectionId connection = kNoConnection;
    NetAddress address;  // the device's IPv4 address with the manager's port
  };
  // The elected new host among `peers` for the device that was `self` at the lost host, or
  // none when no other device is left.
  static std::optional<PeerInfo> Elect(std::span<const MigrationPeer> peers, ConnectionId self, uint16_t port);
  // The election for this device, after its host was lost.
  std::optional<PeerInfo> FindNewHost(bool& youAreNewHost) const;

  // Hosts the match on `port` with the objects this device kept, and plays in it.
  bool BecomeNewHost(int port);
  // Joins the new host at newHostAddress; this device's objects are handed back there.
  bool ReconnectToNewHost();
  // Clears the state; `reconnectId` is the connection this device claims its objects with
  // at the next host (-1: none, the migration gave up).
  void Reset(int reconnectId);

  // The host was lost mid-match; set `keepScene` to stay in the battlefield. Default: end
  // the match as usual.
  virtual void OnClientDisconnectedFromHost(ConnectionId conn, bool& keepScene) { keepScene = false; }

  NetworkManager* manager() const { return object().GetComponent<NetworkManager>(); }
};

void RegisterNetworkMigrationManager();

}  // namespace platform
