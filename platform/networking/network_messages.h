// Internal: the pieces of the multiplayer wire format that the host and the client halves of
// NetworkSystem share. Not for game code.
#pragma once

#include <cstddef>
#include <cmath>
#include <optional>
#include <cstdint>
#include <span>

#include "platform/engine/asset_id.h"
#include "platform/engine/math.h"
#include "platform/networking/control_messages.h"
#include "platform/networking/wire.h"

namespace platform::net_messages {

inline constexpr uint8_t kSpawnOwned = 1;      // the receiving client owns this object
inline constexpr uint8_t kSpawnActive = 2;     // the object is switched on at the host
inline constexpr uint8_t kSpawnQuantised = 4;  // the position is a quantised vec3 over the pose bounds
inline constexpr uint8_t kSpawnYawOnly = 8;    // the rotation is a turn about the up axis, as angle16
inline constexpr uint8_t kSpawnHasSlot = 16;   // a player slot byte follows the flags
inline constexpr uint8_t kSpawnHasOwner = 32;  // the owning connection and its owner key follow
// The quantised height is that of the link's last quantised spawn and is left out (shells
// leave every barrel at the same height).
inline constexpr uint8_t kSpawnSameHeight = 64;

// Names of message types in log lines.
inline const char* const kMessageNames[] = {"", "scene", "ready", "add player", "spawn", "spawn scene object",
                                     "unspawn", "state", "command", "remote call", "list change",
                                     "pose", "pose relay", "spawn done", "activity", "reconnect",
                                     "peers", "keep-alive", "command sequence",
                                     "command acknowledgement"};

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

// Spawns and unspawns name their object by its difference from the object of the link's last
// spawn (or unspawn): ids come from one counter and a queue of freed ids, mostly in the order
// objects come and go, so the difference fits a byte where a shell's id would not. Reliable
// and in order, so both ends hold the same last id; the host's scene message resets it to 0.
inline void WriteObjectStep(NetWriter& w, uint32_t id, uint32_t last) {
  w.WritePacked(ZigZag(static_cast<int32_t>(id - last)));
}
inline uint32_t ReadObjectStep(NetReader& r, uint32_t last) {
  return last + static_cast<uint32_t>(UnZigZag(r.ReadPacked()));
}

// kMsgState: the delta forms of every object whose state changed, as one record: the packed
// count of objects, then for each its step from the object before it (from 0 for the first;
// objects in id order, so most steps fit a byte) and its delta form, which ends itself (its
// change mask says which fields follow). A record stands alone: nothing in it depends on the
// records before.
inline void WriteStateEntry(NetWriter& w, uint32_t id, uint32_t& last, std::span<const uint8_t> delta) {
  WriteObjectStep(w, id, last);
  last = id;
  w.WriteBytes(delta);
}

// Reads a record (after the message header): for each object in order, entry(id, r) reads its
// delta form from `r` and returns whether to go on (false: an object it cannot read, which
// ends the record). False (the reader failed) for a record that is empty, cut short, names
// object 0, or ends before its count.
template <class Entry>
bool ReadStateRecord(NetReader& r, Entry entry) {
  const uint32_t count = r.ReadPacked();
  if (!r.ok() || count == 0 || count > r.remaining() / 2) {
    r.Fail();
    return false;
  }
  uint32_t last = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t id = ReadObjectStep(r, last);
    last = id;
    if (!r.ok() || id == 0 || r.remaining() == 0) {
      r.Fail();
      return false;
    }
    if (!entry(id, r)) return r.ok();
    if (!r.ok()) return false;
  }
  return r.ok();
}

// The compact forms a spawn's position and rotation can take (kSpawnQuantised, kSpawnYawOnly,
// kSpawnSameHeight given the quantised height of the link's last quantised spawn, if any).
// A position outside [min, max] keeps its floats, so nothing is clamped; a rotation with
// any pitch or roll keeps its four floats.
inline uint8_t SpawnPoseForms(const Vec3& position, const Quat& rotation, const Vec3& min, const Vec3& max,
                              std::optional<uint16_t> lastHeight = std::nullopt) {
  uint8_t forms = 0;
  if (glm::all(glm::greaterThanEqual(position, min)) && glm::all(glm::lessThanEqual(position, max))) {
    forms |= kSpawnQuantised;
    if (lastHeight && *lastHeight == QuantizeToU16(position.y, min.y, max.y)) forms |= kSpawnSameHeight;
  }
  if (std::abs(rotation.x) < 1e-6f && std::abs(rotation.z) < 1e-6f) forms |= kSpawnYawOnly;
  return forms;
}

inline void WriteSpawnPose(NetWriter& w, uint8_t forms, const Vec3& position, const Quat& rotation, const Vec3& min,
                           const Vec3& max) {
  if (forms & kSpawnQuantised) {
    w.WriteU16(QuantizeToU16(position.x, min.x, max.x));
    if (!(forms & kSpawnSameHeight)) w.WriteU16(QuantizeToU16(position.y, min.y, max.y));
    w.WriteU16(QuantizeToU16(position.z, min.z, max.z));
  } else {
    w.WriteVec3(position);
  }
  if (forms & kSpawnYawOnly) {
    w.WriteAngle16(glm::degrees(2.f * std::atan2(rotation.y, rotation.w)));
  } else {
    WriteRotation(w, rotation);
  }
}

// `height`: in, the quantised height of the link's last quantised spawn (for
// kSpawnSameHeight); out, this spawn's when it is quantised. A same-height spawn on a link
// without one fails the reader.
inline void ReadSpawnPose(NetReader& r, uint8_t forms, Vec3& position, Quat& rotation, const Vec3& min,
                          const Vec3& max, std::optional<uint16_t>& height) {
  if (forms & kSpawnQuantised) {
    const uint16_t x = r.ReadU16();
    if (!(forms & kSpawnSameHeight)) {
      height = r.ReadU16();
    } else if (!height) {
      r.Fail();
    }
    const uint16_t z = r.ReadU16();
    position = Vec3(DequantizeFromU16(x, min.x, max.x), DequantizeFromU16(height.value_or(0), min.y, max.y),
                    DequantizeFromU16(z, min.z, max.z));
  } else {
    if (forms & kSpawnSameHeight) r.Fail();
    position = r.ReadVec3();
  }
  if (forms & kSpawnYawOnly) {
    const float half = glm::radians(r.ReadAngle16()) * 0.5f;
    rotation = Quat(std::cos(half), 0.f, std::sin(half), 0.f);
  } else {
    rotation = ReadRotation(r);
  }
}

// Whether `received` (a spawn's pose as read) may be `own` as the host wrote it: equal to within
// what the spawn's forms lose, a quantisation step per axis and an angle16 step of yaw.
inline bool WithinSpawnPoseError(const Vec3& own, const Quat& ownRotation, const Vec3& received,
                                 const Quat& receivedRotation, uint8_t forms, const Vec3& min, const Vec3& max) {
  const Vec3 step = (forms & kSpawnQuantised) ? (max - min) / 65535.f : Vec3(1e-5f);
  if (glm::any(glm::greaterThan(glm::abs(own - received), step))) return false;
  // |dot| of unit quaternions is cos(half the angle between them); 1e-6 is about 0.16 degrees.
  return std::abs(glm::dot(ownRotation, receivedRotation)) > 1.f - 1e-6f;
}

}  // namespace platform::net_messages
