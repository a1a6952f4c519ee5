// Death and respawn of a remote player over ENet: what a dead tank's owner does with the
// sticks does not reach the next life, and a killer who leaves while the victim watches it
// leaves nothing behind that the victim's device still reads.
#include "tests/match/enet_match.h"
#include "platform/networking.h"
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

// A shot or a turret turn that the owner sent before it heard of its death reaches a dead
// tank: the host drops it without a word. The same long after the death is refused.
TEST_F(EnetMatch, CommandsOnTheirWayAtADeathAreDroppedQuietly) {
  StartMatch(/*hostPlays=*/true, {{"Ann", 1}, {"Bob", 0}});
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  ASSERT_TRUE(ShootDead(ann, bob)) << "Bob never died";
  Player* bobAtHost = host->Tank("Bob");
  ASSERT_FALSE(bobAtHost->object().activeSelf());
  const Vec3 muzzle = bobAtHost->shotPos->position();
  const auto x = static_cast<int16_t>(muzzle.x * 10.f), z = static_cast<int16_t>(muzzle.z * 10.f);
  const int fired = bobAtHost->shotsFired();
  {
    LogCapture log;
    bobAtHost->ShootOnHost(x, z);
    bobAtHost->RotateTurretOnHost(90);
    EXPECT_EQ(bobAtHost->refusals(), 0);
    EXPECT_EQ(bobAtHost->shotsRefused(), 0);
    EXPECT_FALSE(log.Contains("refused"));
  }
  PumpFrames(150);  // two and a half seconds, within the respawn countdown
  ASSERT_FALSE(bobAtHost->object().activeSelf());
  LogCapture log;
  bobAtHost->ShootOnHost(x, z);
  EXPECT_EQ(bobAtHost->shotsRefused(), 1);
  EXPECT_TRUE(log.Contains("CmdShoot of 'Bob' refused: the tank is destroyed."));
  EXPECT_EQ(bobAtHost->shotsFired(), fired);
  (void)bob;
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

// An owner respawns at a spawn point of its own choosing and may fire before its first pose
// of the new life reaches the host: the host takes a muzzle anywhere about the spawn area
// then, and still none from elsewhere.
TEST_F(EnetMatch, ShotFiredRightAfterRespawnBeforeThePoseArrivesIsTaken) {
  StartMatch(/*hostPlays=*/true, {{"Ann", 1}, {"Bob", 0}});
  Device& bob = Client("Bob");
  Player& bobOnHost = *host->Tank("Bob");
  bobOnHost.SendRpcRespawn(0);  // killed
  ASSERT_TRUE(Pump([&] { return !bob.Mine()->object().activeSelf(); }));
  bob.Mine()->object().GetComponent<NetworkPose>()->SetEnabled(false);  // its poses wait
  ASSERT_TRUE(Pump([&] { return bobOnHost.object().activeSelf() && bob.Mine()->object().activeSelf(); }, 60 * 8));

  Vec3 lo, hi;
  ASSERT_TRUE(host->gm()->GetSpawnArea(bobOnHost.teamIndex, lo, hi));
  // The spawn area's corner farthest from where the host put Bob: where Bob's own pick may be.
  const Vec3 at = bobOnHost.object().position();
  const Vec3 corner(at.x < (lo.x + hi.x) / 2 ? hi.x : lo.x, at.y, at.z < (lo.z + hi.z) / 2 ? hi.z : lo.z);
  ASSERT_GT(glm::distance(corner, at), 4.f);
  const auto shoot = [&](const Vec3& muzzle) {
    NetWriter& w = bob.net().BeginMessage(kMsgCommand);
    w.WritePacked(Player::kCmdShoot);
    w.WritePacked(bob.Mine()->netId());
    w.WritePackedInt16(static_cast<int16_t>(muzzle.x * 10.f));
    w.WritePackedInt16(static_cast<int16_t>(muzzle.z * 10.f));
    bob.net().SendToServer(NetChannel::Reliable);
    PumpFrames(40);
  };
  const int fired = bobOnHost.shotsFired();
  shoot(corner + Vec3(0.f, 0.f, 1.5f));
  EXPECT_EQ(bobOnHost.shotsFired(), fired + 1) << "an honest shot from the owner's own spawn point was refused";
  shoot(corner + Vec3(0.f, 0.f, 20.f));
  EXPECT_EQ(bobOnHost.shotsFired(), fired + 1) << "a shot from far outside the spawn area was taken";
}

// The host may have a respawned tank outside its team's spawn area: a full area puts it on
// rings around it, and a refused pose puts the owner back where the host has it. A first pose
// of the new life at the host's own copy is taken, and the tank drives on from there.
TEST_F(EnetMatch, ARespawnedTankTheHostHasOutsideTheSpawnAreaDrivesOn) {
  StartMatch(/*hostPlays=*/true, {{"Ann", 1}, {"Bob", 0}});
  Device& bob = Client("Bob");
  Player& bobOnHost = *host->Tank("Bob");
  bobOnHost.SendRpcRespawn(0);  // killed
  ASSERT_TRUE(Pump([&] { return !bob.Mine()->object().activeSelf(); }));
  auto* pose = bob.Mine()->object().GetComponent<NetworkPose>();
  pose->SetEnabled(false);  // its poses wait
  ASSERT_TRUE(Pump([&] { return bobOnHost.object().activeSelf() && bob.Mine()->object().activeSelf(); }, 60 * 8));
  Vec3 lo, hi;
  ASSERT_TRUE(host->gm()->GetSpawnArea(bobOnHost.teamIndex, lo, hi));
  const Vec3 outside(hi.x + 10.f, bobOnHost.object().position().y, (lo.z + hi.z) / 2);
  Place(bob, outside, 90.f);
  const int refused = bobOnHost.object().GetComponent<NetworkPose>()->refusedMoves();
  pose->SetEnabled(true);
  UIJoystick* drive = bob.gm()->ui->controls[0];
  drive->SetScriptedInput(Vec2(0.f, 1.f));
  PumpFrames(90);
  drive->ClearScriptedInput();
  EXPECT_EQ(bobOnHost.object().GetComponent<NetworkPose>()->refusedMoves(), refused)
      << "the host refused the poses of a tank standing where it has it";
  EXPECT_GT(glm::distance(bobOnHost.object().position(), outside), 1.f) << "the host's copy never followed Bob";
}

}  // namespace
}  // namespace tanks::testing
