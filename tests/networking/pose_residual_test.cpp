// Relayed pose residuals: what the host writes against a base pose, the client rebuilds
// exactly, at any age of the base, and a steady mover costs less than its plain change would.
#include <gtest/gtest.h>

#include <vector>

#include "platform/networking/pose_residual.h"

namespace platform {
namespace {

constexpr uint16_t kGrid = 1u << 14;

struct Sent {
  uint32_t flags;
  std::vector<uint8_t> bytes;
  KnownPose held;  // what the host records the client now holds
};

Sent Write(const KnownPose* had, int age, const KnownPose& now) {
  NetWriter w;
  Sent s;
  s.flags = pose_residual::Write(w, had, age, now, had == nullptr || had->y != now.y, s.held);
  s.bytes.assign(w.bytes().begin(), w.bytes().end());
  return s;
}

KnownPose Read(const Sent& s, const KnownPose* had, int age) {
  NetReader r(s.bytes);
  KnownPose out;
  EXPECT_TRUE(pose_residual::Read(r, s.flags, had, age, kGrid, out));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  return out;
}

void ExpectSame(const KnownPose& a, const KnownPose& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.z, b.z);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.yaw, b.yaw);
  EXPECT_EQ(a.vx, b.vx);
  EXPECT_EQ(a.vz, b.vz);
  EXPECT_EQ(a.vyaw, b.vyaw);
}

KnownPose At(int x, int z, int yaw, int y = 1000) {
  KnownPose k;
  k.x = static_cast<uint16_t>(x);
  k.z = static_cast<uint16_t>(z);
  k.y = static_cast<uint16_t>(y);
  k.yaw = static_cast<uint8_t>(yaw);
  return k;
}

// Streams `track` (one pose per tick), the client acknowledging every `ackEvery`-th view, so
// each pose builds on the newest acknowledged one; every pose must decode to the host's record
// and to the pose itself. Returns the bytes the poses after the first cost.
size_t Stream(const std::vector<KnownPose>& track, int ackEvery) {
  std::vector<KnownPose> hostViews, clientViews;
  int acked = -1;
  size_t bytes = 0;
  for (size_t t = 0; t < track.size(); ++t) {
    const KnownPose* hostBase = acked < 0 ? nullptr : &hostViews[static_cast<size_t>(acked)];
    const KnownPose* clientBase = acked < 0 ? nullptr : &clientViews[static_cast<size_t>(acked)];
    const int age = acked < 0 ? 1 : static_cast<int>(t) - acked;
    const Sent s = Write(hostBase, age, track[t]);
    const KnownPose got = Read(s, clientBase, age);
    ExpectSame(got, s.held);
    EXPECT_EQ(got.x, track[t].x) << "tick " << t;
    EXPECT_EQ(got.z, track[t].z) << "tick " << t;
    EXPECT_EQ(got.yaw, track[t].yaw) << "tick " << t;
    hostViews.push_back(s.held);
    clientViews.push_back(got);
    if (t > 0) bytes += PackedSize(8u | s.flags) + s.bytes.size();
    if (static_cast<int>(t) % ackEvery == 0) acked = static_cast<int>(t);
  }
  return bytes;
}

TEST(PoseResidual, SteadyMoverCostsItsHeadAloneWhileAPlainChangeCostsFour) {
  std::vector<KnownPose> track;
  for (int t = 0; t < 40; ++t) track.push_back(At(5000 + 9 * t, 7000 - 4 * t, 10));
  const size_t bytes = Stream(track, 1);
  // A change against the last pose: head, x and z steps, yaw byte.
  const size_t plainChange = 39 * 4;
  EXPECT_LE(bytes, 39u + 3u * 2) << "only the first moves after the full pose carry a residual";
  EXPECT_LT(bytes, plainChange);
}

TEST(PoseResidual, DrivingJitterCostsOneByteBesidesTheHead) {
  // A driven tank wobbles around its course by a step and a yaw quantum (against a
  // prediction that carries last tick's motion on, that is a residual of a step or two).
  std::vector<KnownPose> track;
  const int wobble[] = {0, 1, 1, 0, 0, 1, 1, 0};
  const int turn[] = {0, 0, 1, 0, 0, 0, 1, 0};
  for (int t = 0; t < 64; ++t) track.push_back(At(6000 + 7 * t + wobble[t % 8], 5000 + wobble[(t + 3) % 8], 40 + turn[t % 8]));
  const size_t bytes = Stream(track, 1);
  EXPECT_LE(bytes, 63u * 2 + 3u * 2) << "past the first moves, head and one byte each";
}

TEST(PoseResidual, TurnsStopsAndJumpsDecodeExactly) {
  std::vector<KnownPose> track;
  int x = 3000, z = 3000, yaw = 250;
  for (int t = 0; t < 60; ++t) {
    if (t < 15) {
      x += 8;  // straight
    } else if (t < 30) {
      yaw += 3;  // turning across the yaw byte's wrap
      x += 6;
      z += 5;
    } else if (t < 40) {
      // stopped
    } else if (t == 40) {
      x -= 900;  // respawned elsewhere: a residual beyond a byte
    } else {
      z -= 7;
      yaw -= 2;
    }
    // A wobble on top, so that every form of residual is met.
    track.push_back(At(x + (t % 3) - 1, z - (t % 5 == 0 ? 3 : 0), yaw + (t % 4 == 1 ? 1 : 0), 1000 + (t / 10) * 20));
  }
  for (int ackEvery : {1, 3, 7}) {
    SCOPED_TRACE(ackEvery);
    Stream(track, ackEvery);
  }
}

TEST(PoseResidual, LostAcknowledgementOnlyWidensTheBase) {
  // The base is three ticks old (two acknowledgements lost): the pose still decodes exactly.
  const KnownPose a = At(4000, 4000, 0);
  const Sent first = Write(&a, 1, At(4010, 4000, 0));
  const KnownPose held = Read(first, &a, 1);
  const KnownPose now = At(4030, 3990, 4);
  const KnownPose got = Read(Write(&held, 3, now), &held, 3);
  EXPECT_EQ(got.x, now.x);
  EXPECT_EQ(got.z, now.z);
  EXPECT_EQ(got.yaw, now.yaw);
}

TEST(PoseResidual, ReaderRefusesPosesOffTheGridAndSkipsResidualsWithoutABase) {
  const KnownPose edge = At(kGrid - 1, 10, 0);
  KnownPose moving = edge;
  moving.vx = 5 << pose_residual::kMotionShift;
  const Sent offGrid = Write(&edge, 1, At(kGrid - 1, 10, 0));
  NetReader r(offGrid.bytes);
  KnownPose out;
  EXPECT_FALSE(pose_residual::Read(r, offGrid.flags, &moving, 1, kGrid, out));
  EXPECT_FALSE(r.ok()) << "a prediction off the grid plus a zero residual is refused";

  const Sent residual = Write(&edge, 1, At(kGrid - 3, 12, 9));
  NetReader skip(residual.bytes);
  EXPECT_FALSE(pose_residual::Read(skip, residual.flags, nullptr, 1, kGrid, out));
  EXPECT_TRUE(skip.ok());
  EXPECT_EQ(skip.remaining(), 0u);

  NetWriter w;
  w.WriteU16(kGrid);  // a full pose off the grid
  w.WriteU16(0);
  w.WriteU8(0);
  w.WriteU16(0);
  NetReader full(w.bytes());
  EXPECT_FALSE(pose_residual::Read(full, pose_residual::kFull, nullptr, 1, kGrid, out));
  EXPECT_FALSE(full.ok());
}

}  // namespace
}  // namespace platform
