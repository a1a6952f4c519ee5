// NetworkPose: streams the pose of a moving networked object to every device.
//
// Who drives it: the owner's client for objects with local-player authority (a player's
// tank), the host for everything else (bots). The driver's pose goes out every send interval
// on the unreliable channel; the host relays it to the other clients in one batched message
// per tick. Receivers draw the object `interpolationDelay` seconds in the past, between the
// two snapshots around that time (an object sent less often is carried on between its
// poses). The owner's pose: the newest relay view it holds (its acknowledgement), then
// packed (object id << 1 | has-height), x and z as u16 over the network bounds, yaw as a
// byte, the height (u16) when it changed and once a second, then, unless it holds them all,
// the mask of the views before the acknowledged one that it holds too. Relays
// carry residuals against a prediction from what the client acknowledged (see PoseStreams);
// a pose that kept its quantised form for two ticks, and that the client holds, is left out
// until it changes. Each client gets the poses near it and in its view at every tick, the
// others less often, under a byte budget (pose_interest.h; the game says where each client
// looks with SetPoseInterest). The host checks each owner's pose against what the
// object can do (CheckMove): a refused pose leaves the object where the host has it, and the
// owner is put back there.
// Main thread only.
#pragma once

#include <array>
#include <span>

#include "platform/networking/network_identity.h"
#include "platform/networking/pose_interest.h"

namespace platform {

class NetworkPose : public NetworkBehaviour {
 public:
  static constexpr std::string_view kTypeName = "NetworkPose";

  float maxSpeed = 0.f;               // world units per second the driver may move; 0: unchecked
  float interpolationDelay = 0.1f;    // seconds receivers draw behind the newest pose
  bool keepsHeight = false;           // the driver may not change the height (a ground vehicle)

  template <class B>
  static void Describe(B& t) {
    t.Field("maxSpeed", &NetworkPose::maxSpeed)
        .Field("interpolationDelay", &NetworkPose::interpolationDelay)
        .Field("keepsHeight", &NetworkPose::keepsHeight);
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
  // Receivers: the relayed poses of this object read so far.
  int relaysReceived() const { return relaysReceived_; }
  // Host: the host placed the object somewhere in the box [lo, hi] (a respawn in a spawn area,
  // where the owner picks its own point): the owner's next pose must lie in that box, give or
  // take what it can drive meanwhile, or be where the host has the object now. Height is not
  // part of the box.
  void ExpectPoseIn(const Vec3& lo, const Vec3& hi);
  // Host: the box of ExpectPoseIn while the owner's first pose in it is still awaited.
  bool PendingArea(Vec3& lo, Vec3& hi) const {
    lo = areaMin_;
    hi = areaMax_;
    return expectArea_;
  }
  // Host: why the owner's pose `to`, received at `now` (seconds), is refused, or null. The
  // distance from the host's copy must fit a budget that refills at `maxSpeed` (so many small
  // steps sent faster than the pose rate add up to no more than driving), the first pose
  // after ExpectPoseIn must lie in that box (or within that budget of the host's copy), and
  // `keepsHeight` objects keep their height.
  const char* CheckMove(const Vec3& to, double now);
  // Host: where the object stood over the last one and a half seconds or more, a tenth of a
  // second apart, in no particular order. A command its owner sent beside a pose whose
  // datagram was lost arrives resent, after the host's copy has moved on, and names where the
  // object stood when it was sent.
  std::span<const Vec3> RecentPositions() const { return {trail_.data(), trailCount_}; }

 private:
  friend class PoseStreams;
  struct Snapshot {
    double time;
    Vec3 position;
    float yaw;
  };
  std::array<Snapshot, 8> buffer_{};
  int count_ = 0;
  // Host: the distance (units) the owner may still move now, and when it was last refilled.
  float moveBudget_ = 0.f;
  double budgetTime_ = -1.0;
  int refusedMoves_ = 0;
  int relaysReceived_ = 0;
  int speedRefusals_ = 0;  // refusedMoves_ that were faster than the tank drives
  bool expectArea_ = false;
  Vec3 areaMin_{0.f};
  Vec3 areaMax_{0.f};
  // Host: RecentPositions as a ring, and when its newest entry was taken.
  std::array<Vec3, 16> trail_{};
  size_t trailCount_ = 0;
  size_t trailNext_ = 0;
  double trailTime_ = -1e9;
  // Owner: the height last sent, and when it goes along anyway.
  float sentY_ = 1e30f;
  double nextHeightKeyframe_ = 0.0;
  // Host: the pose's last quantised form (x, z, height, yaw) and the ticks it has kept it.
  uint64_t sentKey_ = ~0ull;
  uint8_t stillTicks_ = 0;
};

// The poses held by the largest of the views a device keeps of what a client knows: the
// host's for connection `conn`, or with kNoConnection the client's own. They name only the
// streamed objects still in play; for diagnostics and tests.
size_t PoseViewEntries(World& world, ConnectionId conn = kNoConnection);

// Host: what the game says about each client's interest (pose_interest.h); null: none, every
// pose goes to every client at every tick. The object must outlive its installation.
void SetPoseInterest(World& world, PoseInterest* interest);
// Host: the limits of every client's relay.
PoseRelayLimits& PoseRelayLimitsOf(World& world);
// Host: relays sent to connection `conn` so far, and the most pose bytes one of them held
// (its heads and residuals, without the relay's own header); for diagnostics and tests.
// `restart`: the figures start again from zero after this call.
struct PoseRelayStats {
  uint64_t relays = 0;
  size_t largestPoseBytes = 0;
};
PoseRelayStats PoseRelayStatsOf(World& world, ConnectionId conn, bool restart = false);

void RegisterNetworkPose();

}  // namespace platform
