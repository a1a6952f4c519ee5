// NetworkPose: streams the pose of a moving networked object to every device.
//
// Who drives it: the owner's client for objects with local-player authority (a player's
// tank), the host for everything else (bots). The driver's pose goes out every send
// interval on the unreliable channel; the host relays it to every other client in one
// batched message per tick. Receivers draw the object `interpolationDelay` seconds in the
// past, interpolating between the two snapshots around that time, so motion stays smooth
// with a lost packet or two.
// Wire form of one pose: packed (object id << 1 | has-height), x and z as u16 over the
// network bounds, yaw as one byte, and the height (u16) only when it changed or once a
// second: six bytes for a tank on flat ground.
// The host checks every pose an owner sends against `maxSpeed` and refuses moves no tank
// could make; the owner is then put back where the host has it.
// Main thread only.
#pragma once

#include <array>

#include "platform/networking/network_identity.h"

namespace platform {

class NetworkPose : public NetworkBehaviour {
 public:
  static constexpr std::string_view kTypeName = "NetworkPose";

  float maxSpeed = 0.f;               // world units per second the driver may move; 0: unchecked
  float interpolationDelay = 0.1f;    // seconds receivers draw behind the newest pose

  template <class B>
  static void Describe(B& t) {
    t.Field("maxSpeed", &NetworkPose::maxSpeed).Field("interpolationDelay", &NetworkPose::interpolationDelay);
  }

  // True on the device whose pose counts: the owner for player objects, else the host.
  bool IsDriver() const;

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  // Writes nothing into the object's state: poses travel in their own messages.
  bool OnSerialize(NetWriter&, bool initialState) override { return false; }
  void OnDeserialize(NetReader& reader, bool initialState) override;

  // A received snapshot (receivers) or an accepted pose (the host, from the owner).
  void PushSnapshot(double time, const Vec3& position, float yaw, bool snap);
  int refusedMoves() const { return refusedMoves_; }
  // Host: the next pose the owner sends may jump anywhere (a respawn at a spawn point).
  void AllowTeleport() { teleportAllowed_ = true; }

 private:
  friend class PoseStreams;
  struct Snapshot {
    double time;
    Vec3 position;
    float yaw;
  };
  std::array<Snapshot, 8> buffer_{};
  int count_ = 0;
  double nextSend_ = 0.0;
  double lastAcceptedTime_ = -1.0;
  Vec3 lastAccepted_{0.f};
  int refusedMoves_ = 0;
  bool teleportAllowed_ = false;
  float sentY_ = 1e30f;
  double nextHeightKeyframe_ = 0.0;
};

void RegisterNetworkPose();

}  // namespace platform
