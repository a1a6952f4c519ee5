// Death and respawn of a remote player over ENet: what a dead tank's owner does with the
// sticks does not reach the next life, and a killer who leaves while the victim watches it
// leaves nothing behind that the victim's device still reads.
#include "tests/match/enet_match.h"
#include "platform/networking/network_pose.h"
#include "ui/follow_target.h"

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
  const int refusedBefore = host->Tank("Bob")->object().GetComponent<NetworkPose>()->refusedMoves();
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
  EXPECT_EQ(host->Tank("Bob")->object().GetComponent<NetworkPose>()->refusedMoves(), refusedBefore)
      << "the host refused Bob's honest moves of the new life";
}

TEST_F(EnetMatch, KillerLeavesWhileTheVictimWatchesIt) {
  StartMatch(/*hostPlays=*/true, {{"Ann", 1}, {"Bob", 0}});
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  ASSERT_TRUE(ShootDead(ann, bob)) << "Bob never died";
  ASSERT_TRUE(Pump([&] { return !bob.Mine()->object().activeSelf(); }));
  Player* annOnBob = bob.Tank("Ann");
  ASSERT_EQ(bob.Mine()->KilledBy(), annOnBob);
  ASSERT_EQ(bob.Mine()->camFollow->target(), &annOnBob->object()) << "the death camera follows the killer";
  const Vec3 camera = bob.Mine()->camFollow->camTransform->position();

  ann.manager->StopClient();
  ASSERT_TRUE(Pump([&] { return bob.Tank("Ann") == nullptr; })) << "Ann's tank never left Bob's device";
  PumpFrames(10);  // the camera follows (or not) after every frame; the death screen runs on
  EXPECT_EQ(bob.Mine()->KilledBy(), nullptr);
  EXPECT_EQ(bob.Mine()->camFollow->target(), nullptr);
  EXPECT_EQ(bob.Mine()->camFollow->camTransform->position(), camera) << "with its target gone the camera stays";

  // The countdown ends as usual and Bob plays on, the camera back on his own turret.
  ASSERT_TRUE(Pump([&] { return bob.Mine()->object().activeSelf(); }, 60 * 8)) << "Bob never came back";
  EXPECT_EQ(bob.Mine()->camFollow->target(), bob.Mine()->turret);
}

}  // namespace
}  // namespace tanks::testing
