// CollectibleZone: the capture zone of one team. An enemy flag carried into it scores a
// capture for the zone's team; when `requireObject` is set, only while the zone team's own
// flag lies at home. The captured flag then goes home on every device, is taken off the field
// and comes back after its spawner's respawnTime. The capture that ends the match sends the
// game-over call instead and leaves the flag with its carrier. Once the match is over the zone
// ignores carriers. A networked scene object with no replicated state; host only.
// Main thread only.
#pragma once

#include <string>

#include "platform/audio.h"
#include "platform/networking.h"

namespace tanks {

class ObjectSpawner;

class CollectibleZone : public platform::NetworkBehaviour {
 public:
  static constexpr std::string_view kTypeName = "CollectibleZone";

  int32_t teamIndex = 0;                     // the team that scores here (scene data)
  ObjectSpawner* requireObject = nullptr;    // spawner of the zone team's own flag; may be none
  const platform::AudioClip* scoreClip = nullptr;

  template <class B>
  static void Describe(B& t) {
    t.Field("teamIndex", &CollectibleZone::teamIndex)
        .Field("requireObject", &CollectibleZone::requireObject)
        .Field("scoreClip", &CollectibleZone::scoreClipName_);
  }

  static constexpr uint32_t kRpcCaptured = 0x5A43A701u;

  // True when `requireObject` is none, or its flag lies at home, not carried.
  bool OwnFlagAtHome() const;
  // Host: tells every device that the tank with network id `carrierId` captured a flag here;
  // each logs it and its HUD shows who, in the zone team's colour.
  void RpcCaptured(uint32_t carrierId);
  static void RegisterNetworking();

  void Awake() override;
  void OnTriggerEnter(platform::Object& other) override;
  bool OnSerialize(platform::NetWriter& writer, bool initialState) override;
  void OnDeserialize(platform::NetReader& reader, bool initialState) override;

 private:
  void OnCaptured(uint32_t carrierId);
  std::string scoreClipName_;
};

}  // namespace tanks
