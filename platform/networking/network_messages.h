// Internal: the pieces of the multiplayer wire format that the host and the client halves of
// NetworkSystem share. Not for game code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/engine/asset_id.h"
#include "platform/engine/math.h"
#include "platform/networking/wire.h"

namespace platform::net_messages {

inline constexpr uint8_t kSpawnOwned = 1;      // the receiving client owns this object
inline constexpr uint8_t kSpawnActive = 2;     // the object is switched on at the host
inline constexpr size_t kMaxExtraMessage = 1024;
inline constexpr int kMaxPlayerSlots = 8;

// Names of message types in log lines.
inline const char* const kMessageNames[] = {"", "scene", "ready", "add player", "spawn", "spawn scene object",
                                     "unspawn", "state", "command", "remote call", "list change",
                                     "pose", "pose relay", "spawn done", "activity", "reconnect"};

inline void WriteRotation(NetWriter& w, const Quat& q) {
  w.WriteFloat(q.w);
  w.WriteFloat(q.x);
  w.WriteFloat(q.y);
  w.WriteFloat(q.z);
}

inline Quat ReadRotation(NetReader& r) {
  const float w = r.ReadFloat(), x = r.ReadFloat(), y = r.ReadFloat(), z = r.ReadFloat();
  Quat q(w, x, y, z);
  const float len = glm::length(q);
  if (!(len > 0.5f && len < 1.5f)) {
    r.Fail();  // not a rotation: refuse rather than feed NaNs to the scene
    return IdentityRotation();
  }
  return q / len;
}

inline NetId128 ToNet(const AssetId& id) { return {id.lo, id.hi}; }
inline AssetId FromNet(const NetId128& id) { return {id.high, id.low}; }

}  // namespace platform::net_messages
