// The spawn-point draw: where in its team's spawn area a tank appears. A random point of the
// area where no other tank stands; in a crowded area the first free point of a grid over it
// (about one tank's room apart, kept in from the edges); in a full one the nearest free point
// of rings around it, clear of walls. A plain rule: the world is asked only through the three
// predicates, so it is table-tested without one. The random numbers are drawn in a fixed
// order, so a seeded match places its tanks the same way every run.
#pragma once

#include <optional>

#include "platform/engine.h"

namespace tanks {

struct SpawnArea {
  platform::Vec3 point{0.f};  // the spawn's own position (its height is every candidate's)
  bool hasBox = false;        // an area [lo, hi] around it, or the point alone
  platform::Vec3 lo{0.f}, hi{0.f};
};

// Draws of a random point before the grid is tried; rings tried around a full area.
inline constexpr int kSpawnAttempts = 10;
inline constexpr int kSpawnRings = 6;

// `reach`: the tank's footprint radius (world units); `step`: the room between two tanks side
// by side. `contains(p)`: the area's box holds p (it may be turned); `tankNear(p)`: another
// tank stands within reach of p; `wallNear(p)`: a wall does. Empty when every point tried is
// taken: the caller then puts the tank on the spawn's own point.
template <class Contains, class TankNear, class WallNear>
std::optional<platform::Vec3> DrawSpawnPoint(const SpawnArea& area, float reach, float step, platform::Random& random,
                                             Contains contains, TankNear tankNear, WallNear wallNear) {
  using platform::Vec3;
  const Vec3 p = area.point;
  const Vec3 lo = area.hasBox ? area.lo : p, hi = area.hasBox ? area.hi : p;
  if (area.hasBox) {
    // A point on top of a tank already there would have the solver throw the two apart.
    for (int attempt = 0; attempt < kSpawnAttempts; ++attempt) {
      Vec3 candidate = p;
      for (int i = 0; i < 10; ++i) {
        candidate = Vec3(random.Range(lo.x, hi.x), p.y, random.Range(lo.z, hi.z));
        if (contains(candidate)) break;
      }
      if (!tankNear(candidate)) return candidate;
    }
    // A crowded area: every point of a grid over it, kept in from the edges (a tank that
    // turns at a corner point would reach past the area).
    const float inX = std::min(0.5f * reach, 0.25f * (hi.x - lo.x));
    const float inZ = std::min(0.5f * reach, 0.25f * (hi.z - lo.z));
    const Vec3 gridLo(lo.x + inX, p.y, lo.z + inZ), gridHi(hi.x - inX, p.y, hi.z - inZ);
    const int nx = std::max(1, static_cast<int>((gridHi.x - gridLo.x) / step + 0.5f) + 1);
    const int nz = std::max(1, static_cast<int>((gridHi.z - gridLo.z) / step + 0.5f) + 1);
    const float sx = nx > 1 ? (gridHi.x - gridLo.x) / static_cast<float>(nx - 1) : 0.f;
    const float sz = nz > 1 ? (gridHi.z - gridLo.z) / static_cast<float>(nz - 1) : 0.f;
    const int first = random.Range(0, nx * nz);
    for (int k = 0; k < nx * nz; ++k) {
      const int cell = (first + k) % (nx * nz);
      const Vec3 candidate(nx > 1 ? gridLo.x + sx * static_cast<float>(cell % nx) : p.x, p.y,
                           nz > 1 ? gridLo.z + sz * static_cast<float>(cell / nx) : p.z);
      if (!tankNear(candidate)) return candidate;
    }
  } else if (!tankNear(p)) {
    return p;
  }
  // A full area (or an occupied point): rings around it, nearest first, clear of walls.
  const Vec3 centre((lo + hi) * 0.5f);
  const float inner = 0.5f * std::max(hi.x - lo.x, hi.z - lo.z);
  const float turn = random.Range(0.f, 360.f);
  for (int ring = 1; ring <= kSpawnRings; ++ring) {
    const float radius = inner + step * static_cast<float>(ring);
    const int points = 6 * ring + 6;
    for (int k = 0; k < points; ++k) {
      const float angle = glm::radians(turn + 360.f * static_cast<float>(k) / static_cast<float>(points));
      const Vec3 candidate(centre.x + radius * std::sin(angle), p.y, centre.z + radius * std::cos(angle));
      if (!tankNear(candidate) && !wallNear(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tanks
