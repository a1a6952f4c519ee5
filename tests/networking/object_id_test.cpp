// Object ids over a long match: freed ids come back after a safe delay, so ids stay within
// a signed 16-bit range (a kill names its killer in 16 bits) and never name two objects.
#include <gtest/gtest.h>

#include <unordered_map>

#include "multiplayer_fixture.h"
#include "platform/networking/net_id_allocator.h"

namespace platform::testing {
namespace {

TEST(ObjectIds, ReusedAfterTheDelayAndKeptBelowSixteenBitsOverALongMatch) {
  Device host(MakeNetContent(), "Hosty");
  ASSERT_TRUE(host.manager->StartHost(1, /*listen=*/false));
  PumpFrames({&host}, 3);
  NetworkSystem& net = host.net();
  const double delay = net.settings().idReuseDelay;
  NetworkIdentity* tank = host.Tank("Hosty")->identity();
  const NetObjectId tankId = tank->netId();

  // Seven pooled shots a frame at 60 frames a second, each spawned and taken back a frame
  // later, for 42,000 shots: more than a signed 16-bit field can count.
  const Template* botTemplate = host.world.content().FindTemplate("Bot");
  std::vector<Object*> shots;
  for (int i = 0; i < 7; ++i) shots.push_back(host.world.Instantiate(*botTemplate, Vec3(0.f), IdentityRotation()));
  std::unordered_map<NetObjectId, double> freedAt;
  NetObjectId highest = 0;
  int reused = 0;
  for (int frame = 0; frame < 6000; ++frame) {
    for (Object* s : shots) {
      ASSERT_TRUE(net.Spawn(*s));
      const NetObjectId id = s->GetComponent<NetworkIdentity>()->netId();
      highest = std::max(highest, id);
      ASSERT_NE(id, tankId) << "a live object's id is never handed out";
      if (auto it = freedAt.find(id); it != freedAt.end()) {
        ASSERT_GE(host.world.unscaledTime() - it->second, delay) << "id " << id << " came back too soon";
        ++reused;
      }
    }
    host.world.RunFrame(1.0 / 60.0);
    for (Object* s : shots) {
      freedAt[s->GetComponent<NetworkIdentity>()->netId()] = host.world.unscaledTime();
      net.Unspawn(*s);
    }
  }
  EXPECT_LT(highest, 32768u);
  EXPECT_GT(reused, 0);
  EXPECT_EQ(net.FindServerObject(tankId), tank) << "the tank keeps its id all match long";
  EXPECT_EQ(tank->netId(), tankId);
}

// Freed ids come back oldest first, also when the queue of freed ids grows while it has
// wrapped round its storage.
TEST(ObjectIds, FreedIdsComeBackOldestFirstAcrossGrowth) {
  NetIdAllocator ids;
  ids.reuseDelay = 1.0;
  std::vector<NetIdAllocator::Id> live;
  for (int i = 0; i < 100; ++i) live.push_back(ids.Allocate(0.0));
  std::vector<NetIdAllocator::Id> freedOrder;
  // Free 50, take 30 of them back (the queue's head moves on), then free 50 more: the queue
  // grows with its oldest entries in the middle of its storage.
  for (int i = 0; i < 50; ++i) {
    ids.Release(live[static_cast<size_t>(i)], 0.0);
    freedOrder.push_back(live[static_cast<size_t>(i)]);
  }
  for (int i = 0; i < 30; ++i) EXPECT_EQ(ids.Allocate(2.0), freedOrder[static_cast<size_t>(i)]);
  for (int i = 50; i < 100; ++i) {
    ids.Release(live[static_cast<size_t>(i)], 2.0);
    freedOrder.push_back(live[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(ids.Allocate(2.5), freedOrder[30]) << "ripe: freed at 0";
  for (int i = 31; i < 50; ++i) EXPECT_EQ(ids.Allocate(2.5), freedOrder[static_cast<size_t>(i)]);
  EXPECT_EQ(ids.Allocate(2.5), 101u) << "the ids freed at 2 are not ripe yet: a fresh one";
  for (int i = 50; i < 100; ++i) EXPECT_EQ(ids.Allocate(3.0), freedOrder[static_cast<size_t>(i)]);
  EXPECT_EQ(ids.Allocate(3.0), 102u);
}

}  // namespace
}  // namespace platform::testing
