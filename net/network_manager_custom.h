// NetworkManagerCustom: the game's match connection manager. It admits joining players to a
// team with their chosen tank, drops what a leaving player carried and shrinks its team,
// and tells the host which tank and name this device joins with.
//
// Until the menu and its preferences exist, the tank and the name come from `joinTankId` and
// `joinPlayerName`, which the program's options fill.
#pragma once

#include "net/join_message.h"
#include "platform/networking/network_manager.h"

namespace tanks {

class NetworkManagerCustom : public platform::NetworkManager {
 public:
  static constexpr std::string_view kTypeName = "NetworkManagerCustom";

  int32_t joinTankId = 0;
  std::string joinPlayerName = "Player";

  template <class B>
  static void Describe(B& t) {
    platform::NetworkManager::Describe(t);
    t.Field("joinTankId", &NetworkManagerCustom::joinTankId).Field("joinPlayerName", &NetworkManagerCustom::joinPlayerName);
  }

  NetworkManagerCustom();
  ~NetworkManagerCustom() override;

  JoinMessage GetJoinMessage() const;
  std::vector<uint8_t> PlayerRequestMessage() override { return GetJoinMessage().Encode(); }

  void OnServerAddPlayer(platform::ConnectionId conn, int slot, platform::NetReader* extraMessage) override;
  void OnServerDisconnect(platform::ConnectionId conn) override;

  void Awake() override;
  void OnDestroy() override;

 private:
  struct PoolBridge;
  std::unique_ptr<PoolBridge> poolBridge_;
};

}  // namespace tanks
