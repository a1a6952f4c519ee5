// The compact forms of a spawn: asset ids as numbers agreed per connection, positions
// quantised over the pose bounds, rotations about the up axis as one angle; and the record
// that carries a tick's state changes, naming each object by its step from the one before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/networking/ref_table.h"
#include "platform/networking/network_messages.h"

namespace platform {
namespace {

using namespace net_messages;

const Vec3 kMin{-256.f, -64.f, -256.f};
const Vec3 kMax{256.f, 64.f, 256.f};

Quat Euler(float yawDeg, float pitchDeg, float rollDeg) {
  return Quat(glm::radians(Vec3(pitchDeg, yawDeg, rollDeg)));
}

TEST(SpawnPose, RoundTripsInTheSmallestFormThatKeepsIt) {
  struct Case {
    const char* what;
    Vec3 position;
    Quat rotation;
    uint8_t forms;
    size_t bytes;
  };
  const Case cases[] = {
      {"the arena's low corner", kMin, Euler(0.f, 0.f, 0.f), kSpawnQuantised | kSpawnYawOnly, 8},
      {"the arena's high corner", kMax, Euler(90.f, 0.f, 0.f), kSpawnQuantised | kSpawnYawOnly, 8},
      {"a mixed corner, turned back", Vec3(kMin.x, kMax.y, kMax.z), Euler(-170.f, 0.f, 0.f),
       kSpawnQuantised | kSpawnYawOnly, 8},
      {"just short of a full turn", Vec3(1.5f, 0.25f, -7.f), Euler(359.99f, 0.f, 0.f), kSpawnQuantised | kSpawnYawOnly, 8},
      {"a shell leaving a raised barrel", Vec3(10.f, 2.f, 3.f), Euler(45.f, -12.f, 0.f), kSpawnQuantised, 22},
      {"a tank on a slope", Vec3(-3.f, 1.f, 40.f), Euler(10.f, 0.f, 8.f), kSpawnQuantised, 22},
      {"above the bounds", Vec3(0.f, 80.f, 0.f), Euler(30.f, 0.f, 0.f), kSpawnYawOnly, 14},
      {"beyond a corner, rolled", Vec3(-300.f, 0.f, 300.f), Euler(0.f, 5.f, 20.f), 0, 28},
  };
  for (const Case& c : cases) {
    const uint8_t forms = SpawnPoseForms(c.position, c.rotation, kMin, kMax);
    EXPECT_EQ(forms, c.forms) << c.what;
    NetWriter w;
    WriteSpawnPose(w, forms, c.position, c.rotation, kMin, kMax);
    EXPECT_EQ(w.size(), c.bytes) << c.what;
    NetReader r(w.bytes());
    Vec3 position;
    Quat rotation;
    std::optional<uint16_t> height;
    ReadSpawnPose(r, forms, position, rotation, kMin, kMax, height);
    ASSERT_TRUE(r.Complete()) << c.what;
    // Quantised: within half a step of the u16 grid over the bounds (7.8 mm across 512).
    const float tolerance = (forms & kSpawnQuantised) ? 512.f / 65535.f : 0.f;
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(position[axis], c.position[axis], tolerance) << c.what;
    // The same rotation (q and -q alike): an angle16 step turns a quaternion by 4.8e-5.
    const float apart = std::min(glm::length(rotation - c.rotation), glm::length(rotation + c.rotation));
    EXPECT_LT(apart, (forms & kSpawnYawOnly) ? 1e-4f : 1e-6f) << c.what;
  }
}

TEST(SpawnPose, LeavesOutAHeightTheLinkAlreadyHolds) {
  // Shells leave their barrels at one height: after the first, the height is not sent.
  const Vec3 spawns[] = {Vec3(1.f, 1.25f, 2.f), Vec3(-40.f, 1.25f, 9.f), Vec3(3.f, 0.5f, 3.f), Vec3(5.f, 0.5f, -5.f)};
  const size_t expected[] = {8, 6, 8, 6};
  std::optional<uint16_t> hostHeight, clientHeight;
  for (size_t i = 0; i < std::size(spawns); ++i) {
    const uint8_t forms = SpawnPoseForms(spawns[i], Euler(30.f, 0.f, 0.f), kMin, kMax, hostHeight);
    NetWriter w;
    WriteSpawnPose(w, forms, spawns[i], Euler(30.f, 0.f, 0.f), kMin, kMax);
    hostHeight = QuantizeToU16(spawns[i].y, kMin.y, kMax.y);
    EXPECT_EQ(w.size(), expected[i]) << "spawn " << i;
    NetReader r(w.bytes());
    Vec3 position;
    Quat rotation;
    ReadSpawnPose(r, forms, position, rotation, kMin, kMax, clientHeight);
    ASSERT_TRUE(r.Complete()) << "spawn " << i;
    EXPECT_NEAR(position.y, spawns[i].y, 128.f / 65535.f) << "spawn " << i;
  }

  // A same-height spawn on a link that never had a quantised one is malformed.
  NetWriter w;
  WriteSpawnPose(w, kSpawnQuantised | kSpawnYawOnly | kSpawnSameHeight, spawns[0], Euler(0.f, 0.f, 0.f), kMin, kMax);
  NetReader r(w.bytes());
  Vec3 position;
  Quat rotation;
  std::optional<uint16_t> none;
  ReadSpawnPose(r, kSpawnQuantised | kSpawnYawOnly | kSpawnSameHeight, position, rotation, kMin, kMax, none);
  EXPECT_FALSE(r.ok());
}

TEST(ObjectStep, NamesObjectsByTheirStepFromTheLastAndFitsAByteForNearbyIds) {
  // Shells numbered on from a counter, then ids back from the freed queue, then a jump.
  const uint32_t ids[] = {1, 2, 900, 901, 903, 902, 40, 41, 100000, 7};
  const size_t bytes[] = {1, 1, 2, 1, 1, 1, 2, 1, 3, 3};
  uint32_t hostLast = 0, clientLast = 0;
  for (size_t i = 0; i < std::size(ids); ++i) {
    NetWriter w;
    WriteObjectStep(w, ids[i], hostLast);
    hostLast = ids[i];
    EXPECT_EQ(w.size(), bytes[i]) << "id " << ids[i];
    NetReader r(w.bytes());
    clientLast = ReadObjectStep(r, clientLast);
    ASSERT_TRUE(r.Complete());
    EXPECT_EQ(clientLast, ids[i]);
  }
}

TEST(AssetRefTable, NamesAnAssetInFullOnceThenByItsNumber) {
  const AssetId tank{0x1111222233334444ull, 0x5555666677778888ull};
  const AssetId shell{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
  AssetRefTable host, client;
  struct Step {
    AssetId id;
    bool clearFirst;  // a scene message in between
    size_t bytes;     // of the reference as sent
  };
  const Step steps[] = {
      {tank, false, 17}, {tank, false, 1}, {shell, false, 17}, {tank, false, 1},
      {shell, false, 1}, {shell, true, 17}, {tank, false, 17}, {shell, false, 1},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    if (s.clearFirst) {
      host.Clear();
      client.Clear();
    }
    NetWriter w;
    const bool sentInFull = host.Write(w, s.id);
    if (sentInFull) host.Commit(s.id);
    EXPECT_EQ(w.size(), s.bytes) << "step " << i;
    NetReader r(w.bytes());
    bool isNew = false;
    const AssetId read = client.Read(r, isNew);
    ASSERT_TRUE(r.Complete()) << "step " << i;
    if (isNew) client.Commit(read);
    EXPECT_EQ(isNew, sentInFull) << "step " << i;
    EXPECT_EQ(read, s.id) << "step " << i;
  }
}

TEST(AssetRefTable, RefusesANumberItNeverLearnedAndStopsGrowingAtItsCap) {
  AssetRefTable client;
  for (uint32_t ref : {1u, 7u}) {
    NetWriter w;
    w.WritePacked(ref);
    NetReader r(w.bytes());
    bool isNew = true;
    client.Read(r, isNew);
    EXPECT_FALSE(r.ok()) << "reference " << ref;
  }

  AssetRefTable host;
  for (uint64_t i = 0; i < AssetRefTable::kMaxEntries + 5; ++i) {
    NetWriter w;
    const AssetId id{i + 1, 0};
    if (host.Write(w, id)) host.Commit(id);
    NetReader r(w.bytes());
    bool isNew = false;
    const AssetId read = client.Read(r, isNew);
    ASSERT_TRUE(r.Complete());
    if (isNew) client.Commit(read);
    EXPECT_EQ(read, id);
  }
  EXPECT_EQ(host.size(), AssetRefTable::kMaxEntries);
  EXPECT_EQ(client.size(), AssetRefTable::kMaxEntries);
  // An asset past the cap keeps going out in full, and both sides still read it.
  NetWriter w;
  const AssetId late{AssetRefTable::kMaxEntries + 3, 0};
  EXPECT_TRUE(host.Write(w, late));
  NetReader r(w.bytes());
  bool isNew = false;
  EXPECT_EQ(client.Read(r, isNew), late);
  EXPECT_TRUE(isNew);
}

TEST(StateRecord, NamesEachObjectByItsStepAndRoundTrips) {
  // Delta forms of one-field objects: a mask of 0x04 or 0x10, then a packed value.
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries = {
      {700, {0x04, 7}}, {701, {0x10, 0x81, 0x01}}, {705, {0x04, 1}}, {900, {0x10, 9}}};
  NetWriter w;
  w.WritePacked(static_cast<uint32_t>(entries.size()));
  uint32_t last = 0;
  for (const auto& [id, delta] : entries) WriteStateEntry(w, id, last, delta);
  // 700 costs two bytes of step; every later one a byte, where a message of its own would
  // cost a frame, a type and the full id.
  EXPECT_EQ(w.size(), 1u + (2 + 2) + (1 + 3) + (1 + 2) + (2 + 2));
  auto readDelta = [](NetReader& r) {
    std::vector<uint8_t> delta{r.ReadU8()};
    for (uint8_t b = 0x80; b & 0x80;) delta.push_back(b = r.ReadU8());
    return delta;
  };
  NetReader r(w.bytes());
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> read;
  EXPECT_TRUE(ReadStateRecord(r, [&](uint32_t id, NetReader& delta) {
    read.push_back({id, readDelta(delta)});
    return true;
  }));
  EXPECT_TRUE(r.Complete());
  EXPECT_EQ(read, entries);
  // An object the reader cannot read ends the record there, and the record still counts as read.
  NetReader stop(w.bytes());
  int seen = 0;
  EXPECT_TRUE(ReadStateRecord(stop, [&](uint32_t id, NetReader& delta) {
    ++seen;
    if (id == 701) {
      delta.ReadBytes(delta.remaining());
      return false;
    }
    readDelta(delta);
    return true;
  }));
  EXPECT_EQ(seen, 2);
}

TEST(StateRecord, RefusesARecordThatDoesNotHoldWhatItSays) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no objects", {0}},
      {"more objects than bytes", {9, 2, 1, 4}},
      {"an object with no delta", {1, 2}},
      {"object 0", {1, 0, 4, 7}},
      {"a second object cut short", {2, 2, 4, 7, 2}},
  };
  for (const auto& c : cases) {
    NetReader r(c.bytes);
    EXPECT_FALSE(ReadStateRecord(r, [](uint32_t, NetReader& delta) {
      delta.ReadU8();
      delta.ReadU8();
      return true;
    })) << c.what;
    EXPECT_FALSE(r.ok()) << c.what;
  }
}

}  // namespace
}  // namespace platform
