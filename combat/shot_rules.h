// The host's checks of a shot a tank's owner asks for, as plain rules (Player::ShootOnHost
// applies them): the muzzle it names must be where the tank's turret could hold it, and
// shots come no faster than the fire rate allows, with a little room for shots held back on
// the way. Distances in world units on the ground plane; times in game seconds.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

#include "platform/engine.h"

namespace tanks {

// How far the muzzle a client names may lie from where the host's copy of the hull could
// have it: the owner's hull runs ahead of the host's copy by up to a pose interval and the
// trip, far less than a shot fired from somewhere else.
inline constexpr float kMaxMuzzleOffset = 3.f;

// Shots the host holds in hand: an honest client fires once per fire rate, but a shot held
// back on the way reaches the host together with the ones sent after it. Commands arrive in
// order, so a shot lost once or twice and resent (up to about one and a half fire intervals
// on a poor link) holds back the next one too.
inline constexpr double kShotBurst = 3.0;

// Whether `target` (the muzzle a client names) lies on the circle the muzzle turns on around
// the turret's `pivot` (radius `reach`), within kMaxMuzzleOffset: around the pivot now, or
// around where it stood when the hull was at one of `recentHulls` (a resent shot names the
// muzzle of when it was sent), the turret carried along. `hull` is where the hull is now.
inline bool MuzzleWhereTheTankWas(const platform::Vec3& target, const platform::Vec3& pivot, float reach,
                                  const platform::Vec3& hull, std::span<const platform::Vec3> recentHulls) {
  const auto flat = [](const platform::Vec3& v) { return platform::Vec3(v.x, 0.f, v.z); };
  const auto onCircle = [&](const platform::Vec3& centre) {
    return std::fabs(glm::distance(flat(target), flat(centre)) - reach) <= kMaxMuzzleOffset;
  };
  if (onCircle(pivot)) return true;
  return std::any_of(recentHulls.begin(), recentHulls.end(),
                     [&](const platform::Vec3& was) { return onCircle(pivot + (was - hull)); });
}

// Just respawned, before its first pose: the owner stands somewhere in its spawn area
// [lo, hi], so a muzzle anywhere within the turret's reach of it counts.
inline bool MuzzleAboutTheSpawnArea(const platform::Vec3& target, const platform::Vec3& lo, const platform::Vec3& hi,
                                    float reach) {
  const float room = reach + kMaxMuzzleOffset;
  return target.x >= lo.x - room && target.x <= hi.x + room && target.z >= lo.z - room && target.z <= hi.z + room;
}

// The fire-rate allowance: credit grows by one shot per `fireRate` seconds up to kShotBurst,
// and each shot spends one.
struct ShotCredit {
  double credit = 2.0;
  double lastTime = 0.0;
  // Whether a shot at game time `now` is allowed (then it is spent).
  bool TakeShot(double now, double fireRate) {
    credit = std::min(kShotBurst, credit + (now - lastTime) / std::max(fireRate, static_cast<double>(0.01f)));
    lastTime = now;
    if (credit < 1.0) return false;
    credit -= 1.0;
    return true;
  }
};

}  // namespace tanks
