// Pose interest: which relayed poses each client gets at a network tick.
//
// A client needs the objects beside it, and those its screen shows up close, at every tick;
// the rest it can draw from fewer poses, the fewer the farther they are. The game says where
// each client looks and what matters to it besides distance (a PoseInterest it installs with
// SetPoseInterest, network_pose.h); this layer turns that into a share of ticks per object
// and a per-client byte budget per tick, filled by a priority accumulator:
//   - each tick an object's priority grows by its share (1 beside the focus or in the view,
//     falling with the distance beyond, never below one tick in `maxInterval`);
//   - an object whose priority reached 1 is due; the due ones are sent by falling priority
//     while they fit the budget, and a sent one starts again from 0, so what waits longer
//     goes first next time;
//   - some are sent whatever the budget: those with share 1, those that waited `maxInterval`
//     ticks (every object at least once a second by default), and those the client would
//     draw farther than `maxDrift` from where they are (one that stopped or turned).
// Without a PoseInterest, or for a client it gives no focus, every pose goes at every tick.
// The client's own objects are never relayed to it (it drives them).
// Header-only, no game knowledge; main thread only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/engine.h"
#include "platform/networking/types.h"

namespace platform {

class NetworkIdentity;

// Where a client looks, in world units (heights are ignored).
struct PoseFocus {
  Vec3 point{0.f};       // what it drives, or what its camera follows meanwhile
  Vec3 viewCenter{0.f};  // the middle of the ground its screen shows up close
  float viewRadius = 0;  // world units around viewCenter that count as in view; 0: no view
};

// The game's side: asked by the host at each network tick, for each remote ready client.
class PoseInterest {
 public:
  virtual ~PoseInterest() = default;
  // Once per network tick, before the calls below (a place to gather what they look up).
  virtual void BeginTick() {}
  // Where `viewer` looks; false when the game does not know (every pose goes every tick).
  virtual bool Focus(ConnectionId viewer, PoseFocus& out) = 0;
  // How much `object` matters to `viewer` whatever its distance, as a share of ticks in
  // [0, 1]: 1 sends it at every tick (a tank that aims at the viewer's), 0 leaves it to
  // its distance.
  virtual float Importance(ConnectionId viewer, const NetworkIdentity& object) {
    (void)viewer, (void)object;
    return 0.f;
  }
};

// The limits of the relay, per client. Set before or during play (read at every tick).
struct PoseRelayLimits {
  float nearRadius = 10.f;  // world units from the focus point sent at every tick
  // Beyond the near circle and the view, an object is sent one tick in (1 + distance /
  // unitsPerTick): with 2, one 10 units out goes every 6th tick, one 38 out every 20th.
  float unitsPerTick = 2.f;
  int maxInterval = 20;  // ticks an object waits at most, whatever the budget [1, 254]
  // World units the client's prediction of an object may be off before it is sent at once,
  // whatever the budget: a far tank that turns or stops is not drawn driving on elsewhere.
  float maxDrift = 4.f;
  // Bytes of poses a client is sent per tick; only those sent whatever the budget go past it.
  int budgetBytes = 80;
};

namespace pose_interest {

// The share of ticks an object at `at` deserves from a client looking at `focus`, (0, 1].
inline float Share(const PoseFocus& focus, const Vec3& at, const PoseRelayLimits& limits) {
  const auto ground = [](const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); };
  float beyond = ground(focus.point, at) - limits.nearRadius;
  if (focus.viewRadius > 0.f) beyond = std::min(beyond, ground(focus.viewCenter, at) - focus.viewRadius);
  if (beyond <= 0.f) return 1.f;
  const float interval = 1.f + beyond / std::max(limits.unitsPerTick, 0.01f);
  return std::max(1.f / interval, 1.f / static_cast<float>(std::clamp(limits.maxInterval, 1, 254)));
}

// One object's claim on a client's tick.
struct Claim {
  float priority = 0;  // after this tick's growth
  uint8_t waited = 0;  // ticks since it was last sent to this client, this one included
  bool forced = false; // sent whatever the budget
  uint16_t bytes = 0;  // what its pose costs on the wire (an estimate is fine)
  bool send = false;   // out: chosen this tick
};

// Marks the claims sent this tick: every forced one (their bytes count first), then the due
// ones (priority >= 1) by falling priority while they fit in `budgetBytes`. The order is kept
// strictly: a pose grows the longer it waits (its prediction ages), so letting smaller ones
// past it would starve it. A tick that would send nothing sends its first due one anyway.
// `order` is scratch space (kept by the caller, so ticks allocate nothing once warm). Returns
// the bytes chosen.
inline size_t Choose(std::span<Claim> claims, int budgetBytes, std::vector<uint32_t>& order) {
  size_t used = 0;
  order.clear();
  for (uint32_t i = 0; i < claims.size(); ++i) {
    Claim& c = claims[i];
    c.send = c.forced;
    if (c.forced) {
      used += c.bytes;
    } else if (c.priority >= 1.f) {
      order.push_back(i);
    }
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return claims[a].priority != claims[b].priority ? claims[a].priority > claims[b].priority : a < b;
  });
  const size_t budget = static_cast<size_t>(std::max(budgetBytes, 0));
  for (uint32_t i : order) {
    if (used > 0 && used + claims[i].bytes > budget) break;
    used += claims[i].bytes;
    claims[i].send = true;
  }
  return used;
}

}  // namespace pose_interest
}  // namespace platform
