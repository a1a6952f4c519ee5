// Types every part of the match shares: game and network modes, score kinds, the team
// record and the record of a carried, dropped or returned collectible.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine.h"
#include "platform/networking.h"

namespace tanks {

// Also the prefixes of battlefield scene names, and the matchmaker's request domain.
enum class GameMode : int32_t { TDM = 0, CTF = 1 };
enum class ScoreType : int32_t { Kill = 0, Capture = 1 };
// Stored as the integer preference "QX_networkMode".
enum class NetworkMode : int32_t { Online = 0, LAN = 1, Offline = 2 };
enum class CollectionType : int32_t { Use = 0, Pickup = 1 };

const char* GameModeName(GameMode mode);

// A team of a battlefield. `spawn` is the spawn area: its position, or a random point in its
// box collider when it has one.
struct Team {
  std::string name;
  platform::Color material{1.f};
  platform::Object* spawn = nullptr;
};

// How near its spawner a collectible lies when it is at home, in world units. Places travel
// quantised (to about 8 mm) and a host may take a match over from a client's copies, so home
// is a small neighbourhood, never a bit-exact position; no drop lands this near home other
// than a drop onto it.
inline constexpr float kHomeTolerance = 0.05f;
inline bool AtHomePosition(const platform::Vec3& position, const platform::Vec3& home) {
  const platform::Vec3 d = position - home;
  return d.x * d.x + d.y * d.y + d.z * d.z < kHomeTolerance * kHomeTolerance;
}

// One collectible's buffered state: carried by `targetId` when that is not 0; otherwise lying
// at `pos`, which is its home when it lies at its spawner's position (AtHomePosition).
struct CollectibleState {
  uint32_t objId = 0;
  uint32_t targetId = 0;
  platform::Vec3 pos{0.f};
  friend bool operator==(const CollectibleState&, const CollectibleState&) = default;
};

struct CollectibleStateCodec {
  static void Write(platform::NetWriter& w, const CollectibleState& s) {
    w.WritePacked(s.objId);
    w.WritePacked(s.targetId);
    w.WriteVec3(s.pos);
  }
  static CollectibleState Read(platform::NetReader& r) {
    CollectibleState s;
    s.objId = r.ReadPacked();
    s.targetId = r.ReadPacked();
    s.pos = r.ReadVec3();
    return s;
  }
};

}  // namespace tanks
