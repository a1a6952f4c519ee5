// Relayed poses as residuals against a prediction both ends compute alike.
//
// A pose as a client holds it (`KnownPose`) carries, besides x and z on the relay's grid,
// height and yaw byte, the per-tick motion it showed last time it was sent. The host predicts
// a pose `age` ticks after the one it builds on was sent by carrying that motion on, all in integer
// grid steps, so host and client agree bit for bit; what goes on the wire is the difference
// from that prediction. A steady mover (or one standing) costs its head alone, the jitter of
// a driven tank one byte (x, z and yaw together), a larger correction two nibbles and the
// yaw's byte, anything else zigzag steps.
// The head is packed (id step << 3 | code); the caller writes and checks the id step, these
// helpers the rest.
#pragma once

#include <cstdint>

#include "platform/networking/wire.h"

namespace platform {

struct KnownPose {
  uint32_t id = 0;
  uint16_t x = 0, z = 0, y = 0;
  uint8_t yaw = 0;
  // Motion per tick seen when the pose was last sent, in sixteenths of a step (a base a few
  // ticks old would lose the fraction otherwise); carried on by the prediction.
  int32_t vx = 0, vz = 0, vyaw = 0;
  // The relay tick that carried it: a pose left out of some relays is predicted over the
  // ticks since, not since the view that holds it.
  uint8_t tick = 0;
};

namespace pose_residual {

// What follows the head. A height (u16) goes after the residual when the code says so.
enum Code : uint32_t {
  kAsPredicted = 0,        // x, z and yaw as predicted
  kSmall = 1,              // one byte: x and z residuals (-4..3, 3 bits each), yaw (-2..1, 2 bits)
  kNibbles = 2,            // x and z residuals in one byte (-8..7 each), then the yaw residual
  kSteps = 3,              // x and z residuals zigzag packed, then the yaw residual
  kFull = 4,               // no prediction: x, z as u16, yaw byte and the height
  kAsPredictedHeight = 5,  // as kAsPredicted, then the height
  kNibblesHeight = 6,      // as kNibbles (also for a small residual), then the height
  kStepsHeight = 7,        // as kSteps, then the height
};
inline constexpr int kFlagBits = 3;


struct Predicted {
  int32_t x, z;
  uint8_t yaw;
};

inline constexpr int kMotionShift = 4;

// Rounded to the nearest step; the shift of a negative value floors alike on every build.
inline int32_t Carried(int32_t motion, int age) { return (motion * age + (1 << (kMotionShift - 1))) >> kMotionShift; }

inline Predicted Predict(const KnownPose& had, int age) {
  return {had.x + Carried(had.vx, age), had.z + Carried(had.vz, age), static_cast<uint8_t>(had.yaw + Carried(had.vyaw, age))};
}

// The motion per tick from `had` to `now`, `age` ticks apart (truncated alike on both ends).
inline void SetMotion(KnownPose& now, const KnownPose& had, int age) {
  now.vx = ((static_cast<int32_t>(now.x) - had.x) << kMotionShift) / age;
  now.vz = ((static_cast<int32_t>(now.z) - had.z) << kMotionShift) / age;
  now.vyaw = (static_cast<int32_t>(static_cast<int8_t>(now.yaw - had.yaw)) << kMotionShift) / age;
}

// The pose `now` as the receiver will hold it (`had` null: in full), `age` ticks after
// `had`'s view; returns the code (the low bits of the head). Height goes along when `withHeight`,
// otherwise the receiver keeps `had`'s. `sent` receives exactly what the receiver rebuilds.
inline uint32_t Write(NetWriter& w, const KnownPose* had, int age, const KnownPose& now, bool withHeight,
                      KnownPose& sent) {
  sent = now;
  sent.vx = sent.vz = 0;
  sent.vyaw = 0;
  if (!had) {
    w.WriteU16(now.x);
    w.WriteU16(now.z);
    w.WriteU8(now.yaw);
    w.WriteU16(now.y);
    return kFull;
  }
  const Predicted p = Predict(*had, age);
  const int32_t rx = static_cast<int32_t>(now.x) - p.x, rz = static_cast<int32_t>(now.z) - p.z;
  const auto ryaw = static_cast<uint8_t>(now.yaw - p.yaw);
  const int32_t syaw = static_cast<int8_t>(ryaw);
  uint32_t code;
  if (rx == 0 && rz == 0 && ryaw == 0) {
    code = withHeight ? kAsPredictedHeight : kAsPredicted;
  } else if (!withHeight && rx >= -4 && rx <= 3 && rz >= -4 && rz <= 3 && syaw >= -2 && syaw <= 1) {
    code = kSmall;
    w.WriteU8(static_cast<uint8_t>((rx & 0x7) | (rz & 0x7) << 3 | (syaw & 0x3) << 6));
  } else if (rx >= -8 && rx <= 7 && rz >= -8 && rz <= 7) {
    code = withHeight ? kNibblesHeight : kNibbles;
    w.WriteU8(static_cast<uint8_t>((rx & 0xF) | (rz & 0xF) << 4));
    w.WriteU8(ryaw);
  } else {
    code = withHeight ? kStepsHeight : kSteps;
    w.WritePacked(ZigZag(rx));
    w.WritePacked(ZigZag(rz));
    w.WriteU8(ryaw);
  }
  if (withHeight) {
    w.WriteU16(now.y);
  } else {
    sent.y = had->y;
  }
  SetMotion(sent, *had, age);
  return code;
}

// Reads what Write wrote, given the code (the head's low bits). `had` null with a code other than full
// (its base is lost): the bytes are skipped and false is returned with the reader still ok.
// A malformed pose fails the reader. `gridSize` bounds x and z.
inline bool Read(NetReader& r, uint32_t flags, const KnownPose* had, int age, uint16_t gridSize, KnownPose& out) {
  const uint32_t code = flags & 7u;
  out.vx = out.vz = 0;
  out.vyaw = 0;
  if (code == kFull) {
    out.x = r.ReadU16();
    out.z = r.ReadU16();
    out.yaw = r.ReadU8();
    if (out.x >= gridSize || out.z >= gridSize) r.Fail();
    out.y = r.ReadU16();
    return r.ok();
  }
  const bool hasHeight = code > kFull;
  // The residual's form: a code with a height reads as its form without one.
  const uint32_t form = code == kAsPredictedHeight ? kAsPredicted
                        : code == kNibblesHeight   ? kNibbles
                        : code == kStepsHeight     ? kSteps
                                                   : code;
  int32_t rx = 0, rz = 0;
  uint8_t ryaw = 0;
  if (form == kSmall) {
    const uint8_t b = r.ReadU8();
    rx = static_cast<int32_t>(b & 0x7) - ((b & 0x4) ? 8 : 0);
    rz = static_cast<int32_t>((b >> 3) & 0x7) - ((b & 0x20) ? 8 : 0);
    ryaw = static_cast<uint8_t>(static_cast<int32_t>(b >> 6) - ((b & 0x80) ? 4 : 0));
  } else if (form == kNibbles) {
    const uint8_t b = r.ReadU8();
    rx = static_cast<int32_t>(b & 0xF) - ((b & 0x8) ? 16 : 0);
    rz = static_cast<int32_t>(b >> 4) - ((b & 0x80) ? 16 : 0);
    ryaw = r.ReadU8();
  } else if (form == kSteps) {
    rx = UnZigZag(r.ReadPacked());
    rz = UnZigZag(r.ReadPacked());
    ryaw = r.ReadU8();
  }
  const uint16_t y = hasHeight ? r.ReadU16() : 0;
  if (!r.ok() || !had) return false;
  const Predicted p = Predict(*had, age);
  const int64_t x = static_cast<int64_t>(p.x) + rx, z = static_cast<int64_t>(p.z) + rz;
  if (x < 0 || z < 0 || x >= gridSize || z >= gridSize) {
    r.Fail();
    return false;
  }
  out.x = static_cast<uint16_t>(x);
  out.z = static_cast<uint16_t>(z);
  out.yaw = static_cast<uint8_t>(p.yaw + ryaw);
  out.y = hasHeight ? y : had->y;
  SetMotion(out, *had, age);
  return true;
}

}  // namespace pose_residual
}  // namespace platform
