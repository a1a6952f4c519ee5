// Death and respawn of a remote player over ENet: what a dead tank's owner does with the
// sticks does not reach the next life.
#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

using namespace platform;

TEST_F(EnetMatch, RemoteTankRespawnsAtItsSpawnWithAFingerOnTheLeftStick) {
  StartMatch(/*hostPlays=*/true, {{"Ann", 1}, {"Bob", 0}});
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  ASSERT_TRUE(ShootDead(ann, bob)) << "Bob never died";
  ASSERT_TRUE(Pump([&] { return !bob.Mine()->object().activeSelf(); }));
  // Bob keeps driving, aiming and firing all through his death (the sticks hide then, but
  // any input source may still reach the tank).
  const int shotsBefore = host->Tank("Bob")->shotsFired() + host->Tank("Bob")->shotsRefused();
  const int32_t turretBefore = host->Tank("Bob")->turretRotation;
  ASSERT_TRUE(Pump([&] {
    if (!bob.Mine()->object().activeSelf()) {
      bob.Mine()->Move(Vec2(1.f, 0.f));
      bob.Mine()->RotateTurret(Vec2(-1.f, 0.f));
      bob.Mine()->Shoot(Vec2(-1.f, 0.f));
      return false;
    }
    return true;
  }, 60 * 8)) << "Bob never came back";
  EXPECT_EQ(host->Tank("Bob")->shotsFired() + host->Tank("Bob")->shotsRefused(), shotsBefore)
      << "a dead tank sent shots";
  EXPECT_EQ(host->Tank("Bob")->turretRotation, turretBefore) << "a dead tank turned its turret";
  PumpFrames(3);
  EXPECT_TRUE(bob.InSpawnArea(*bob.Mine())) << "Bob came back at " << bob.Mine()->object().position().x << ", "
                                            << bob.Mine()->object().position().z;
  PumpFrames(20);
  EXPECT_TRUE(host->InSpawnArea(*host->Tank("Bob"), 5.f)) << "the host has Bob elsewhere";
}

}  // namespace
}  // namespace tanks::testing
