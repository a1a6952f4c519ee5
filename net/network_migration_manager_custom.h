// NetworkMigrationManagerCustom: what this game does when a client loses its host mid-match.
// It stays in the battlefield and acts on the election: the elected device hosts the match
// on the same port with the objects it kept (and, in a LAN match, announces it again so
// devices looking for a match find it); the others rejoin at the new host and get their own
// tanks back. A device left alone logs "No Host found."; its network stops and it goes back
// to the menu.
#pragma once

#include "platform/networking/network_migration_manager.h"

namespace tanks {

class NetworkMigrationManagerCustom : public platform::NetworkMigrationManager {
 public:
  static constexpr std::string_view kTypeName = "NetworkMigrationManagerCustom";

  template <class B>
  static void Describe(B&) {}

  void OnClientDisconnectedFromHost(platform::ConnectionId conn, bool& keepScene) override;
  // Carries out the election's result once the host-lost notification has returned.
  void Update() override;

  // How long a device keeps trying to reach the new host (devices notice a silent host at
  // different times, so it may not listen yet), and how often it starts a fresh attempt.
  static constexpr double kRejoinSeconds = 20.0;
  static constexpr double kRejoinRetrySeconds = 0.5;

 private:
  bool pending_ = false;
  double rejoinUntil_ = 0.0;
  double nextRejoinRetry_ = 0.0;
};

}  // namespace tanks
