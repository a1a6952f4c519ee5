// NetworkMigrationManagerCustom: what this game does when a client loses its host mid-match.
// It stays in the battlefield and acts on the election: the elected device hosts the match
// on the same port with the objects it kept (and, in a LAN match, announces it again so
// devices looking for a match find it); the others rejoin at the new host and get their own
// tanks back. A device left alone logs "No Host found."; its network stops and it goes back
// to the menu. When the lost host turns out to be there after all (the break was the elected
// device's own), the layer hands the match back to it (and the connection manager stops the
// announcement of a match it no longer hosts).
#pragma once

#include "platform/networking.h"

namespace tanks {

class NetworkMigrationManagerCustom : public platform::NetworkMigrationManager {
 public:
  static constexpr std::string_view kTypeName = "NetworkMigrationManagerCustom";

  template <class B>
  static void Describe(B&) {}

  void OnClientDisconnectedFromHost(platform::ConnectionId conn, bool& keepScene) override;
  // Carries out the election's result once the host-lost notification has returned.
  void Update() override;

 private:
  bool pending_ = false;
};

}  // namespace tanks
