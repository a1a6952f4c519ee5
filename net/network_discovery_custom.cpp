#include "net/network_discovery_custom.h"

#include "net/network_manager_custom.h"
#include "platform/log.h"
#include "platform/networking.h"

namespace tanks {

using namespace platform;

namespace {

// The most significant byte is printed first, so 0x0A in the top byte gives text that starts with
// "10.".
std::string Ipv4Text(uint32_t ipv4) {
  return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

}  // namespace

void NetworkDiscoveryCustom::OnReceivedBroadcast(const NetAddress& from, const std::string&) {
  auto* custom = object().GetComponent<NetworkManagerCustom>();
  if (custom) {
    // The connection manager gathers every host heard and tries them in turn.
    custom->OnLanHostHeard(from);
    return;
  }
  StopBroadcast();
  NetworkManager* manager = object().GetComponent<NetworkManager>();
  if (!manager) {
    LogError("NetworkDiscoveryCustom has no connection manager beside it: cannot join " + from.ToString() + ".");
    return;
  }
  manager->networkAddress = Ipv4Text(from.ipv4);
  // The announcement says where the host's game listens; on one machine hosts differ by port.
  manager->networkPort = from.port;
  LogInfo("LAN host found at " + from.ToString() + ": joining.");
  if (!manager->StartClient()) LogError("Could not start the client towards " + from.ToString() + ".");
}

}  // namespace tanks
