// The tank's rules on an offline host: damage, death and respawn (also of the host's own
// tank), game over, driving, turret commands, the shot's wire position, the fire rate and
// special ammunition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "combat_fixture.h"
#include "platform/networking.h"
#include "platform/particles.h"
#include "platform/physics/colliders.h"
#include "platform/render.h"
#include "platform/ui/camera.h"
#include "ui/follow_target.h"
#include "ui/ui_game.h"
#include "ui/ui_joystick.h"

namespace tanks::testing {
namespace {

using platform::Vec2;
using platform::Vec3;

// The open lane along the west wall of the Canyon: a shot fired north from here flies on for
// more than its lifetime.
const Vec3 kLane{-20.f, 0.f, -20.f};

// Within the red team's spawn box (centre (-17, 0, 0), 6 by 6).
bool InRedSpawn(const Vec3& p, float slack = 0.05f) {
  return std::fabs(p.x + 17.f) <= 3.f + slack && std::fabs(p.z) <= 3.f + slack;
}

TEST(TankDamage, ShieldTakesWholeHitsElseHealthDrops) {
  Battlefield b;
  Player* shooter = b.AddTank("Shooter", 1, Vec3(10, 0, -18));
  Player* victim = b.AddTank("Victim", 0, kLane);
  Bullet* bullet = b.Fire(*shooter, "BulletStandard", Vec3(10, 1, -16), 0.f);
  ASSERT_NE(bullet, nullptr);
  ASSERT_EQ(victim->maxHealth, 7);

  struct Case {
    int32_t shield, health, damage;
    int32_t shieldAfter, healthAfter;
  };
  const Case cases[] = {
      {2, 7, 3, 1, 7},   // one hit of the shield, whatever the damage
      {1, 7, 10, 0, 7},  // even a lethal one
      {0, 7, 3, 0, 4},
      {0, 4, 2, 0, 2},
  };
  for (const Case& c : cases) {
    victim->SetShield(c.shield);
    victim->SetHealth(c.health);
    bullet->damage = c.damage;
    victim->TakeDamage(*bullet);
    EXPECT_EQ(victim->shield, c.shieldAfter) << "shield " << c.shield << " damage " << c.damage;
    EXPECT_EQ(victim->health, c.healthAfter) << "shield " << c.shield << " damage " << c.damage;
    EXPECT_FLOAT_EQ(victim->healthSlider->value, static_cast<float>(c.healthAfter) / 7.f);
    EXPECT_FLOAT_EQ(victim->shieldSlider->value, static_cast<float>(c.shieldAfter));
  }
  EXPECT_EQ(b.gm->score[0] + b.gm->score[1], 0) << "no kill, no score";

  // A copy that is not the host's decides nothing.
  platform::Object* copy = b.world.Instantiate(*b.world.content().FindTemplate("TankLight"), Vec3(0, 0, -20),
                                               platform::IdentityRotation());
  auto* notHosted = copy->GetComponent<Player>();
  notHosted->TakeDamage(*bullet);
  EXPECT_EQ(notHosted->health, 7);
}

class TankDeath : public ::testing::Test {
 protected:
  void SetUp() override {
    me = b.AddTank("Me", 1, Vec3(10, 0, -18), 0.f, /*mine=*/true);
    victim = b.AddTank("Victim", 0, kLane);
    ASSERT_EQ(b.gm->localPlayer, me);
    bullet = b.Fire(*me, "BulletStandard", Vec3(10, 1, -16), 0.f);
    ASSERT_NE(bullet, nullptr);
    victim->SetHealth(bullet->damage);
    victim->SetAmmo(2);
    victim->SetCurrentBullet(2);
  }
  Battlefield b;
  Player* me = nullptr;
  Player* victim = nullptr;
  Bullet* bullet = nullptr;
};

TEST_F(TankDeath, LethalHitScoresResetsAndTogglesTheTankThroughTheRemoteCall) {
  platform::Text* kills = b.gm->ui->killCounter[0];
  const std::string killsBefore = kills->text;
  const size_t effectsBefore = b.Active("ExplosionFX").size();

  victim->TakeDamage(*bullet);
  EXPECT_EQ(b.gm->score[1], 1) << "the killer's team scores";
  EXPECT_EQ(b.gm->score[0], 0);
  EXPECT_EQ(victim->health, victim->maxHealth);
  EXPECT_EQ(victim->currentBullet, 0) << "special ammunition is lost";

  b.Run(0.05);  // the respawn call reaches the host's own client
  EXPECT_FALSE(victim->object().activeSelf()) << "dead: switched off";
  EXPECT_EQ(victim->KilledBy(), me);
  EXPECT_EQ(kills->text, std::to_string(std::stoi(killsBefore.empty() ? "0" : killsBefore) + 1))
      << "the local player's kill counter";
  EXPECT_EQ(b.Active("ExplosionFX").size(), effectsBefore + 1);
  EXPECT_TRUE(InRedSpawn(victim->object().position())) << "moved to its team's spawn";

  // The end of the countdown: the same remote call brings it back, at a spawn point of its
  // team, and physics leaves it there. Before that the host refuses.
  victim->CmdRespawn();
  b.Run(0.1);
  EXPECT_FALSE(victim->object().activeSelf()) << "back before the countdown ended";
  b.Run(b.gm->respawnTime);
  victim->CmdRespawn();
  b.Run(0.5);
  EXPECT_TRUE(victim->object().activeSelf());
  EXPECT_EQ(victim->KilledBy(), nullptr);
  EXPECT_TRUE(InRedSpawn(victim->object().position()));
  EXPECT_EQ(victim->health, victim->maxHealth);
}

// The dead tank leaves a darkened, smoking wreck of its own size where it died, on every
// device, until the respawn time has passed.
TEST_F(TankDeath, AWreckStandsWhereTheTankDiedUntilItsRespawnTime) {
  const Vec3 where = victim->object().position();
  ASSERT_TRUE(b.Active("Wreck").empty());
  victim->TakeDamage(*bullet);
  b.Run(0.05);
  const auto wrecks = b.Active("Wreck");
  ASSERT_EQ(wrecks.size(), 1u);
  EXPECT_LT(glm::distance(wrecks[0]->position(), where), 0.01f);
  const auto* box = victim->object().GetComponent<platform::BoxCollider>();
  EXPECT_EQ(wrecks[0]->localScale(), box->size) << "the tank's own size";
  std::vector<platform::ParticleSystem*> smoke;
  wrecks[0]->GetComponentsInChildren(smoke);
  ASSERT_EQ(smoke.size(), 1u);
  EXPECT_TRUE(smoke[0]->smoke && smoke[0]->isPlaying()) << "it smokes";
  std::vector<platform::MeshRenderer*> parts;
  wrecks[0]->GetComponentsInChildren(parts);
  for (const platform::MeshRenderer* r : parts) EXPECT_LT(r->color.r + r->color.g + r->color.b, 0.6f) << "darkened";
  b.Run(b.gm->respawnTime - 0.2);
  EXPECT_EQ(b.Active("Wreck").size(), 1u) << "still there while the tank waits";
  b.Run(0.3);
  EXPECT_TRUE(b.Active("Wreck").empty()) << "gone when the tank may come back";
}

TEST_F(TankDeath, LethalHitAtMaxScoreEndsTheMatchInsteadOfARespawn) {
  b.gm->maxScore = 1;
  victim->TakeDamage(*bullet);
  EXPECT_EQ(b.gm->score[1], 1);
  b.Run(0.1);
  EXPECT_TRUE(b.gm->gameOverShown()) << "game over reached this device";
  EXPECT_TRUE(victim->object().activeSelf()) << "no respawn";
  EXPECT_EQ(victim->health, 0) << "not reset";
  EXPECT_EQ(victim->currentBullet, 2);

  // Once the match is over, hits score nothing more.
  victim->TakeDamage(*bullet);
  b.Run(0.1);
  EXPECT_EQ(b.gm->score[1], 1);
  EXPECT_TRUE(victim->object().activeSelf());
}

TEST(TankDeathLocal, WatchesItsKillerThenComesBackAtItsSpawnWithTheCameraOnItsTurret) {
  Battlefield b;
  Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
  Player* killer = b.AddTank("Killer", 1, Vec3(10, 0, -18));
  ASSERT_EQ(b.gm->localPlayer, me);
  FollowTarget* camera = me->camFollow;
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(camera->target(), me->turret);
  camera->respawnMask = 1u << 8;  // the battlefields hide nothing; a mask shows the toggle
  Bullet* bullet = b.Fire(*killer, "BulletStandard", Vec3(10, 1, -16), 0.f);
  ASSERT_NE(bullet, nullptr);
  me->SetHealth(bullet->damage);
  me->object().SetRotation(platform::Euler(0.f, 45.f, 0.f));

  me->TakeDamage(*bullet);
  b.Run(0.05);
  ASSERT_FALSE(me->object().activeSelf());
  EXPECT_EQ(me->KilledBy(), killer);
  EXPECT_EQ(camera->target(), &killer->object()) << "the camera shows the killer";
  EXPECT_EQ(camera->cam->cullingMask & camera->respawnMask, 0u);
  EXPECT_NE(b.gm->ui->deathText->text.find("Killer"), std::string::npos);
  EXPECT_GT(b.gm->respawnCountdownLeft(), 0.0);

  // Input held at the end of the countdown must not carry over into the new life.
  for (UIJoystick* stick : b.gm->ui->controls) stick->isDragging = true;
  b.Run(b.gm->respawnTime + 0.3);
  ASSERT_TRUE(me->object().activeSelf()) << "back after the countdown";
  EXPECT_EQ(camera->target(), me->turret);
  EXPECT_EQ(camera->cam->cullingMask & camera->respawnMask, camera->respawnMask);
  EXPECT_TRUE(InRedSpawn(me->object().position(), 0.1f));
  EXPECT_NEAR(platform::YawOf(me->object().rotation()), 0.f, 1e-3f);
  for (UIJoystick* stick : b.gm->ui->controls) EXPECT_FALSE(stick->isDragging);
}

// The left stick only steers: any deflection, even none while held, drives at full speed.
TEST(TankDriving, TheStickSetsTheHeadingAndAHeldStickDrivesAtFullSpeed) {
  Battlefield b;
  Player* me = b.AddTank("Me", 0, Vec3(-20, 0, -15), 0.f, /*mine=*/true);
  b.Run(0.2);
  auto drive = [&](Vec2 stick, double seconds) {
    const Vec3 from = me->object().position();
    for (double t = 0.0; t < seconds - 1e-9; t += Battlefield::kFrame) {
      me->Move(stick);
      b.world.RunFrame(Battlefield::kFrame);
    }
    return me->object().position() - from;
  };
  struct Case {
    Vec2 stick;
    float heading;
    const char* what;
  };
  const Case cases[] = {
      {Vec2(0.f, 0.1f), 0.f, "a slight push north"},
      {Vec2(0.f), 0.f, "a centred stick keeps the heading"},
      {Vec2(0.3f, 0.f), 90.f, "east"},
  };
  for (const Case& c : cases) {
    const Vec3 moved = drive(c.stick, 0.5);
    EXPECT_NEAR(platform::YawOf(me->object().rotation()), c.heading, 0.5f) << c.what;
    EXPECT_NEAR(glm::length(Vec2(moved.x, moved.z)), me->moveSpeed * 0.5f, 0.25f) << c.what;
  }
  me->MoveEnd();
  EXPECT_EQ(me->rb->velocity(), Vec3(0.f));
}

// The host's own tank: its turret commands run at once, so every command shows as a change of
// `turretRotation`; the turret itself follows the stick.
TEST(TankTurret, CommandsOnlyForTurnsAboveFiveDegreesAndAtMostEveryTenthOfASecond) {
  Battlefield b;
  Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
  ASSERT_EQ(b.gm->localPlayer, me);
  ASSERT_NE(me->camFollow, nullptr);
  ASSERT_NEAR(platform::YawOf(me->camFollow->camTransform->rotation()), 0.f, 1e-3f) << "the camera looks north";
  ASSERT_EQ(me->turretRotation, 0);
  b.Run(0.2);

  // The stick for a world heading; headings are half-way between whole degrees so that the
  // truncated angle is unambiguous.
  auto aim = [&](float degrees) {
    const float r = degrees * std::numbers::pi_v<float> / 180.f;
    me->RotateTurret(Vec2(std::sin(r), std::cos(r)));
  };
  auto turretYaw = [&] { return platform::YawOf(me->turret->rotation()); };

  struct Step {
    double wait;       // seconds before the stick moves
    float heading;     // stick heading
    int32_t sent;      // turretRotation afterwards
    float turret;      // turret yaw afterwards
    const char* what;
  };
  const Step steps[] = {
      {0.0, 5.5f, 0, 5.f, "exactly 5 degrees: no command"},
      {0.15, 6.5f, 6, 6.f, "6 degrees after 0.1 s: a command"},
      {0.05, 30.5f, 6, 30.f, "within 0.1 s of the last: none"},
      {0.06, 30.5f, 30, 30.f, "0.11 s after it: sent"},
      {0.15, 359.5f, 359, 359.f, "a turn through north"},
      {0.15, 3.5f, 359, 3.f, "4 degrees across north: none"},
      {0.0, 5.5f, 5, 5.f, "6 degrees across north: sent"},
      {0.15, 0.f, 5, 5.f, "a released stick turns nothing"},
  };
  for (const Step& s : steps) {
    b.Run(s.wait);
    if (s.heading == 0.f) {
      me->RotateTurret(Vec2(0.f));
    } else {
      aim(s.heading);
    }
    EXPECT_EQ(me->turretRotation, s.sent) << s.what;
    EXPECT_NEAR(turretYaw(), s.turret, 1e-3f) << s.what;
  }
}

TEST(TankShot, MuzzleTravelsInTruncatedTenthsAndTheShotStartsPartWayToIt) {
  Battlefield b;
  Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
  b.Run(0.1);
  // Muzzle at x -12.34 (truncated: -123; floored it would be -124) and z 7.25 (truncated: 72;
  // rounded it would be 73).
  me->object().SetPositionAndRotation(Vec3(-12.34f, me->object().position().y, 5.69f), platform::IdentityRotation());
  me->turret->SetLocalRotation(platform::IdentityRotation());
  const Vec3 muzzle = me->shotPos->position();
  ASSERT_FLOAT_EQ(muzzle.x, -12.34f);
  ASSERT_NEAR(muzzle.z, 7.25f, 1e-5f);

  me->Shoot(Vec2(0.f, 1.f));
  const auto flying = b.Flying();
  ASSERT_EQ(flying.size(), 1u);
  const Bullet* shot = flying[0];
  const Vec3 p = shot->object().position();
  EXPECT_NEAR(p.x, muzzle.x + 0.6f * (-12.3f - muzzle.x), 1e-4f);
  EXPECT_NEAR(p.z, muzzle.z + 0.6f * (7.2f - muzzle.z), 1e-4f);
  EXPECT_NEAR(p.y, muzzle.y, 1e-4f) << "the height is the host's own muzzle";
  EXPECT_EQ(shot->OwnerPlayer(), me);
  EXPECT_NEAR(platform::YawOf(shot->object().rotation()), platform::YawOf(me->turret->rotation()), 1e-3f);
  EXPECT_NE(shot->netId(), 0u) << "spawned on the network";

  // The host rebuilds the target from the wire values alone, and the height and the start
  // from its own muzzle.
  b.Run(1.6);  // the first shot has ended
  me->ShootOnHost(-120, 75);
  const auto second = b.Flying();
  ASSERT_EQ(second.size(), 1u);
  const Vec3 host = me->shotPos->position();
  const Vec3 q = second[0]->object().position();
  EXPECT_NEAR(q.x, host.x + 0.6f * (-12.f - host.x), 1e-4f);
  EXPECT_NEAR(q.y, host.y, 1e-4f);
  EXPECT_NEAR(q.z, host.z + 0.6f * (7.5f - host.z), 1e-4f);
}

TEST(TankShot, TwoShotsWithinTheFireRateFireOnce) {
  Battlefield b;
  Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
  b.Run(0.1);
  auto shots = [&] { return b.Active("BulletStandard").size(); };

  me->Shoot(Vec2(0.f, 1.f));
  EXPECT_EQ(shots(), 1u);
  me->Shoot(Vec2(0.f, 1.f));
  EXPECT_EQ(shots(), 1u) << "same moment";
  b.Run(me->fireRate * 0.9);
  me->Shoot(Vec2(0.f, 1.f));
  EXPECT_EQ(shots(), 1u) << "just inside the fire rate";
  b.Run(me->fireRate * 0.2);
  me->Shoot(Vec2(0.f, 1.f));
  EXPECT_EQ(shots(), 2u) << "once the fire rate has passed";
}

TEST(TankShot, SpecialAmmunitionIsUsedUpAndTheStandardShotNeverUsesAny) {
  Battlefield b;
  Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
  ASSERT_EQ(me->bullets.size(), 3u);
  b.Run(0.1);

  struct Case {
    int32_t currentBullet, ammo;
    const char* fired;
    int32_t ammoAfter, currentAfter;
  };
  const Case cases[] = {
      {2, 1, "BulletArea", 0, 0},    // the last special shot
      {0, 0, "BulletStandard", 0, 0},
      {1, 2, "BulletBounce", 1, 1},  // more left: stays selected
      {0, 4, "BulletStandard", 4, 0},
  };
  for (const Case& c : cases) {
    me->SetCurrentBullet(c.currentBullet);
    me->SetAmmo(c.ammo);
    const size_t before = b.Active(c.fired).size();
    me->Shoot(Vec2(0.f, 1.f));
    EXPECT_EQ(b.Active(c.fired).size(), before + 1) << c.fired;
    EXPECT_EQ(me->ammo, c.ammoAfter) << c.fired;
    EXPECT_EQ(me->currentBullet, c.currentAfter) << c.fired;
    b.Run(me->fireRate + 0.05);
  }
}

}  // namespace
}  // namespace tanks::testing

namespace tanks::testing {
namespace {

// A host that does not play drives tanks of its own (bots): their commands run there.
TEST(TankOnDedicatedHost, HostOwnedTankShootsAndRespawnsWithoutALocalClient) {
  Battlefield b(/*hostPlays=*/false);
  Player* bot = b.AddTank("Bot", 0, kLane);
  b.Run(0.1);
  bot->Shoot(Vec2(0.f, 1.f));
  EXPECT_EQ(b.Active("BulletStandard").size(), 1u) << "the shot was dropped";

  bot->SendRpcRespawn(0);
  EXPECT_FALSE(bot->object().activeSelf()) << "the host ran the remote call's body";
  b.Run(b.gm->respawnTime + 0.1);
  bot->CmdRespawn();
  EXPECT_TRUE(bot->object().activeSelf());
  EXPECT_TRUE(InRedSpawn(bot->object().position()));
}

}  // namespace
}  // namespace tanks::testing

namespace tanks::testing {
namespace {

// A command as the owner's connection delivers it to the host, through the host's handlers.
template <class Args>
void DeliverCommand(Battlefield& b, Player& tank, uint32_t command, Args&& args) {
  platform::NetWriter w;
  platform::WriteMessageHeader(w, platform::kMsgCommand);
  w.WritePacked(command);
  w.WritePacked(tank.netId());
  args(w);
  b.net().ReceiveAsServer(tank.connectionToClient(), w.bytes());
}

// The muzzle in the shot command's tenths of a unit.
std::pair<int16_t, int16_t> Tenths(const Vec3& p) {
  return {static_cast<int16_t>(static_cast<int32_t>(p.x * 10.f)), static_cast<int16_t>(static_cast<int32_t>(p.z * 10.f))};
}

TEST(TankDead, TakesNoDrivingTurningOrShotsAndComesBackAtItsSpawnWithTheStickHeld) {
  Battlefield b;
  Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
  b.Run(0.1);
  me->SendRpcRespawn(0);
  b.Run(0.05);
  ASSERT_FALSE(me->object().activeSelf());
  const Vec3 deadAt = me->object().position();
  const int32_t turretBefore = me->turretRotation;
  const Vec3 muzzle = me->shotPos->position();

  // On the owner: the sticks do nothing while the tank is dead.
  for (int frame = 0; frame < 30; ++frame) {
    me->Move(Vec2(1.f, 0.f));
    me->RotateTurret(Vec2(-1.f, 0.f));
    me->Shoot(Vec2(-1.f, 0.f));
    b.Run(Battlefield::kFrame);
  }
  EXPECT_EQ(me->turretRotation, turretBefore);
  EXPECT_NEAR(platform::YawOf(me->turret->rotation()), static_cast<float>(turretBefore), 1e-3f);
  EXPECT_TRUE(b.Flying().empty()) << "a dead tank fired";
  EXPECT_EQ(me->object().position(), deadAt);

  // On the host: the commands of a dead tank are refused.
  DeliverCommand(b, *me, Player::kCmdRotateTurret, [](platform::NetWriter& w) { w.WritePackedSigned(90); });
  const auto [x, z] = Tenths(muzzle);
  DeliverCommand(b, *me, Player::kCmdShoot, [x = x, z = z](platform::NetWriter& w) {
    w.WritePackedInt16(x);
    w.WritePackedInt16(z);
  });
  EXPECT_EQ(me->turretRotation, turretBefore);
  EXPECT_TRUE(b.Flying().empty()) << "the host fired for a dead tank";

  // Back to life with the stick held all along: at the team's spawn, not where it died.
  me->Move(Vec2(1.f, 0.f));
  me->SendRpcRespawn(0);
  b.Run(0.05);
  ASSERT_TRUE(me->object().activeSelf());
  EXPECT_TRUE(InRedSpawn(me->object().position(), 0.5f))
      << "at " << me->object().position().x << ", " << me->object().position().z;
}

// The muzzle lies on a circle around the turret's pivot; a client that has just swung its
// turret names a point of that circle the host's copy has not turned to yet, and its hull
// may be a little ahead of or behind the host's copy.
TEST(TankShot, TheHostTakesHonestMuzzlesAtAnySwingAndRefusesOthers) {
  Battlefield b;
  Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
  b.Run(0.1);
  me->turret->SetLocalRotation(platform::IdentityRotation());
  const Vec3 pivot = me->turret->position();
  const float reach = glm::distance(Vec3(pivot.x, 0, pivot.z), Vec3(me->shotPos->position().x, 0, me->shotPos->position().z));
  ASSERT_GT(reach, 1.f);

  struct Case {
    float swing;      // degrees the client's turret is ahead of the host's copy
    float hullAhead;  // units the client's hull is ahead (+z) of the host's copy
    bool fired;
  };
  const Case cases[] = {
      {0.f, 0.f, true},   {45.f, 0.f, true},   {90.f, 0.f, true},   {135.f, 0.f, true},
      {180.f, 0.f, true}, {-120.f, -1.f, true}, {170.f, 1.5f, true}, {-60.f, 1.f, true},
      // Not a muzzle of this tank: far ahead, or across the battlefield.
      {0.f, 6.f, false},  {180.f, -7.f, false}, {90.f, 30.f, false},
  };
  for (const Case& c : cases) {
    const float a = glm::radians(c.swing);
    const Vec3 named = pivot + Vec3(reach * std::sin(a), 0.f, reach * std::cos(a) + c.hullAhead);
    const auto [x, z] = Tenths(named);
    const size_t before = b.Active("BulletStandard").size();
    me->ShootOnHost(x, z);
    EXPECT_EQ(b.Active("BulletStandard").size(), before + (c.fired ? 1 : 0))
        << "swing " << c.swing << ", hull " << c.hullAhead;
    b.Run(me->fireRate + 0.05);
  }
}

// A shot resent after a lost datagram arrives once the host's copy has driven on: it names
// a muzzle of where the hull stood when it was sent. Muzzles of places the tank never stood,
// or left long ago, are still refused.
TEST(TankShot, AResentShotNamesWhereTheHullStoodWhenItWasSent) {
  Battlefield b;
  Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
  b.Run(0.1);
  me->turret->SetLocalRotation(platform::IdentityRotation());
  const Vec3 start = me->object().position();
  const Vec3 muzzleAtStart = me->shotPos->position();
  // Drive 8 units along +x in one second, as the host's copy follows the owner's poses.
  for (int frame = 1; frame <= 60; ++frame) {
    me->object().SetPosition(start + Vec3(8.f * static_cast<float>(frame) / 60.f, 0.f, 0.f));
    b.Run(Battlefield::kFrame);
  }
  me->object().SetPosition(start + Vec3(8.f, 0.f, 0.f));
  const auto shoot = [&](const Vec3& muzzle) {
    const int before = me->shotsFired();
    const auto [x, z] = Tenths(muzzle);
    me->ShootOnHost(x, z);
    b.Run(me->fireRate + 0.05);  // the host's copy stands still meanwhile
    return me->shotsFired() - before;
  };
  EXPECT_EQ(shoot(muzzleAtStart + Vec3(2.f, 0.f, 0.f)), 1) << "where the hull stood 0.75 s ago";
  EXPECT_EQ(shoot(muzzleAtStart + Vec3(8.f, 0.f, 30.f)), 0) << "where the hull never stood";
  b.Run(2.0);
  EXPECT_EQ(shoot(muzzleAtStart), 0) << "where the hull stood three seconds ago";
}

// An honest client fires once per fire rate, but its shots may reach the host bunched: one
// held back, the next on time. The host takes each, yet never more than the fire rate allows
// over time.
TEST(TankShot, FireRateSlackTakesBunchedDeliveryButNotAFlood) {
  struct Case {
    const char* what;
    std::vector<double> delays;  // delivery delay of each shot, seconds
    int fired;
  };
  const Case cases[] = {
      {"steady", {0.0, 0.0, 0.0, 0.0}, 4},
      {"one held back", {0.0, 0.3, 0.0, 0.0}, 4},
      {"every other held back", {0.0, 0.4, 0.0, 0.4, 0.0}, 5},
      {"two arrive together", {0.0, 0.0, 0.45, 0.0}, 4},
      {"a late burst", {0.5, 0.25, 0.0, 0.0}, 4},
      // The second shot resent twice, the third waiting behind it, the fourth on time.
      {"two held back by resends", {0.0, 1.0, 0.25, 0.0, 0.0}, 5},
  };
  for (const Case& c : cases) {
    Battlefield b;
    Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
    b.Run(0.1);
    const double rate = me->fireRate + Battlefield::kFrame;
    std::vector<double> arrivals;
    for (size_t i = 0; i < c.delays.size(); ++i) arrivals.push_back(static_cast<double>(i) * rate + c.delays[i]);
    std::sort(arrivals.begin(), arrivals.end());
    const double start = b.world.time();
    const int before = me->shotsFired();
    for (double at : arrivals) {
      if (at > b.world.time() - start) b.Run(at - (b.world.time() - start));
      const auto [x, z] = Tenths(me->shotPos->position());
      me->ShootOnHost(x, z);
    }
    EXPECT_EQ(me->shotsFired() - before, c.fired) << c.what;
  }

  // A client firing as fast as it can send: over two seconds no more than the fire rate
  // allows, plus the one-shot slack.
  Battlefield b;
  Player* me = b.AddTank("Me", 0, kLane, 0.f, /*mine=*/true);
  b.Run(0.1);
  const int before = me->shotsFired();
  for (int frame = 0; frame < 120; ++frame) {
    const auto [x, z] = Tenths(me->shotPos->position());
    me->ShootOnHost(x, z);
    b.Run(Battlefield::kFrame);
  }
  EXPECT_LE(me->shotsFired() - before, static_cast<int>(2.0 / me->fireRate) + 2);
  EXPECT_GE(me->shotsFired() - before, static_cast<int>(2.0 / me->fireRate));
}

}  // namespace
}  // namespace tanks::testing
