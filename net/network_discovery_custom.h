// NetworkDiscoveryCustom: the game's LAN discovery, on the object of the match connection
// manager. The first announcement heard while looking for a match wins: discovery stops at
// once (later announcements are never handled) and the manager joins that host.
#pragma once

#include "platform/networking.h"

namespace tanks {

class NetworkDiscoveryCustom : public platform::NetworkDiscovery {
 public:
  static constexpr std::string_view kTypeName = "NetworkDiscoveryCustom";

  template <class B>
  static void Describe(B& t) {
    platform::NetworkDiscovery::Describe(t);
  }

  void OnReceivedBroadcast(const platform::NetAddress& from, const std::string& data) override;
};

}  // namespace tanks
