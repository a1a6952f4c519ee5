// FleetMember: keeps a dedicated server (--server --fleet URL) in tanks-server's fleet while
// it hosts: registers its address, port, game mode, capacity and network version, sends its
// real player count, and leaves the fleet when the server stops or the program ends.
#pragma once

#include <memory>
#include <string>

#include "platform/engine.h"
#include "platform/fleet.h"

namespace tanks {

class FleetMember : public platform::Component {
 public:
  std::string url;  // the tanks-server
  std::string key;  // the fleet key; never logged
  std::string address;  // the address players reach this server at; empty: as tanks-server sees it
  // The TCP port pages reach its WebSockets at (a TLS proxy's, for pages served over HTTPS);
  // 0: the port the server listens for WebSockets on.
  int listedWebPort = 0;

  void Update() override;
  void OnDestroy() override;

 private:
  std::unique_ptr<platform::FleetClient> client_;
};

}  // namespace tanks
