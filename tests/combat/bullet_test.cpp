// The projectile's rules on an offline host that also plays: whom it ignores and whom it
// damages, what a copy that is not the host's decides, area damage and friendly fire,
// bounces off walls, and its lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "combat_fixture.h"
#include "platform/physics/physics_system.h"

namespace tanks::testing {
namespace {

using platform::Vec3;

// Runs frames until `done` holds, at most `seconds` of game time. Returns whether it held.
bool RunUntil(Battlefield& b, const std::function<bool()>& done, double seconds) {
  for (double t = 0.0; t < seconds; t += Battlefield::kFrame) {
    b.world.RunFrame(Battlefield::kFrame);
    if (done()) return true;
  }
  return false;
}

bool Ended(const Bullet* bullet) { return !bullet->object().activeInHierarchy(); }

// A shot fired north along the Canyon's west lane passes through its own tank, then a team
// mate, and ends in the first enemy, whatever the friendly-fire setting.
TEST(BulletContacts, FliesThroughItsOwnTankAndTeamMatesAndEndsInAnEnemy) {
  for (bool friendlyFire : {true, false}) {
    SCOPED_TRACE(friendlyFire ? "friendly fire" : "no friendly fire");
    Battlefield b;
    b.gm->friendlyFire = friendlyFire;
    Player* shooter = b.AddTank("Shooter", 0, Vec3(-20, 0, -20));
    Player* mate = b.AddTank("Mate", 0, Vec3(-20, 0, -14));
    Player* enemy = b.AddTank("Enemy", 1, Vec3(-20, 0, -6));
    // Starts behind the shooter's hull, so it flies through it.
    Bullet* shot = b.Fire(*shooter, "BulletStandard", Vec3(-20, 1, -21.5f), 0.f);
    ASSERT_NE(shot, nullptr);

    ASSERT_TRUE(RunUntil(b, [&] { return shot->object().position().z > -12.f; }, 1.0))
        << "it flew through the shooter and the team mate";
    EXPECT_FALSE(Ended(shot));
    EXPECT_EQ(shooter->health, shooter->maxHealth);
    EXPECT_EQ(mate->health, mate->maxHealth);

    const size_t hits = b.Active("HitFX").size();
    const size_t explosions = b.Active("BulletExplosionFX").size();
    ASSERT_TRUE(RunUntil(b, [&] { return Ended(shot); }, 1.0)) << "the enemy stops it";
    EXPECT_EQ(enemy->health, enemy->maxHealth - shot->damage);
    EXPECT_LT(shot->object().position().z, -6.f) << "ended at the enemy, not further on";
    EXPECT_EQ(b.Active("HitFX").size(), hits + 1);
    EXPECT_EQ(b.Active("BulletExplosionFX").size(), explosions + 1);
    EXPECT_EQ(shot->netId(), 0u) << "removed from the network, back in its pool";
    EXPECT_EQ(shooter->health, shooter->maxHealth);
    EXPECT_EQ(mate->health, mate->maxHealth);
  }
}

// A device's copy that is not the host's (here: handed out by the pool but never spawned on
// the network) shows hits and bounces; only the host's copy damages and ends.
TEST(BulletContacts, ACopyThatIsNotTheHostsShowsHitsAndBouncesButDecidesNothing) {
  Battlefield b;
  Player* shooter = b.AddTank("Shooter", 0, Vec3(-20, 0, -20));
  Player* enemy = b.AddTank("Enemy", 1, Vec3(-20, 0, -6));
  auto copyOf = [&](std::string_view kind, Vec3 at, float yaw) {
    platform::Object* o = PoolManager::Spawn(b.world, b.world.content().FindTemplate(kind), at, platform::Euler(0.f, yaw, 0.f));
    auto* copy = o->GetComponent<Bullet>();
    copy->SetOwner(&shooter->object());
    EXPECT_FALSE(copy->isServer());
    return copy;
  };

  Bullet* shot = copyOf("BulletStandard", Vec3(-20, 1, -7.5f), 0.f);
  const size_t hits = b.Active("HitFX").size();
  shot->OnTriggerEnter(enemy->object());
  EXPECT_EQ(b.Active("HitFX").size(), hits + 1) << "the hit shows";
  EXPECT_EQ(enemy->health, enemy->maxHealth) << "but damages nothing";
  EXPECT_FALSE(Ended(shot)) << "and waits for the host to end it";

  // Just short of the west face of the middle's east wall (x = 5.5).
  Bullet* bouncer = copyOf("BulletBounce", Vec3(5.2f, 1, 3), 80.f);
  bouncer->OnTriggerEnter(*b.world.FindByName("Wall02"));
  EXPECT_NEAR(platform::YawOf(bouncer->object().rotation()), 280.f, 0.5f);
  EXPECT_EQ(bouncer->bounce, bouncer->maxBounce - 1);
  EXPECT_FALSE(Ended(bouncer));
}

// Area damage, with the projectile's contact called directly at a chosen impact point.
const Vec3 kImpact{12.f, 1.f, -14.5f};

// The tanks touching the sphere, in the order the physics query returns them.
std::vector<Player*> InRange(platform::World& world, const Vec3& at, float range) {
  std::vector<platform::Collider*> colliders;
  platform::PhysicsSystem::Of(world).OverlapSphere(at, range, platform::LayerBit(8), colliders);
  std::vector<Player*> players;
  for (platform::Collider* c : colliders) {
    auto* p = c->object().GetComponent<Player>();
    if (p && std::find(players.begin(), players.end(), p) == players.end()) players.push_back(p);
  }
  return players;
}

TEST(AreaDamage, AtMostMaxTargetsAndTheDirectHitFirst) {
  Battlefield b;
  Player* shooter = b.AddTank("Shooter", 0, Vec3(-20, 0, -20));
  std::vector<Player*> enemies;
  for (Vec3 at : {Vec3(12, 0, -16), Vec3(9.8f, 0, -16), Vec3(14.2f, 0, -16), Vec3(12, 0, -12.2f)}) {
    enemies.push_back(b.AddTank("Enemy", 1, at));
  }
  Bullet* shot = b.Fire(*shooter, "BulletArea", kImpact, 0.f);
  ASSERT_NE(shot, nullptr);
  ASSERT_EQ(shot->maxTargets, 3);
  const std::vector<Player*> found = InRange(b.world, kImpact, shot->explosionRange);
  ASSERT_EQ(found.size(), 4u) << "all four enemies lie in range";
  // The direct hit is the one the query names last, so that only its priority saves it.
  Player* direct = found.back();

  shot->OnTriggerEnter(direct->object());
  EXPECT_TRUE(Ended(shot));
  EXPECT_EQ(direct->health, direct->maxHealth - shot->damage) << "the direct hit comes first";
  int damaged = 0;
  for (Player* e : enemies) damaged += e->health < e->maxHealth ? 1 : 0;
  EXPECT_EQ(damaged, 3);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_LT(found[i]->health, found[i]->maxHealth) << "then the others in query order";
  }
}

// The friendly-fire rule alone, without a world.
TEST(AreaDamage, TheBlastSparesWhomTheFriendlyFireRuleSays) {
  struct Case {
    const char* what;
    BlastTarget target;
    std::optional<int> shooterTeam;
    bool friendlyFire;
    bool spared;
  };
  const Case cases[] = {
      {"an enemy", {false, false, 1}, 0, false, false},
      {"a team mate, friendly fire off", {false, false, 0}, 0, false, true},
      {"a team mate, friendly fire on", {false, false, 0}, 0, true, false},
      {"the shooter, friendly fire on", {true, false, 0}, 0, true, true},
      {"a tank being destroyed", {false, true, 1}, 0, true, true},
      {"anyone once the shooter left", {false, false, 0}, std::nullopt, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(BlastSpares(c.target, c.shooterTeam, c.friendlyFire), c.spared) << c.what;
}

TEST(AreaDamage, TeamMatesOnlyWithFriendlyFireAndNeverTheShooter) {
  struct Case {
    bool friendlyFire;
    bool mateHurt;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.friendlyFire ? "friendly fire" : "no friendly fire");
    Battlefield field;
    field.gm->friendlyFire = c.friendlyFire;
    Player* shooter = field.AddTank("Shooter", 0, Vec3(9.8f, 0, -16));
    Player* mate = field.AddTank("Mate", 0, Vec3(14.2f, 0, -16));
    Player* enemy = field.AddTank("Enemy", 1, Vec3(12, 0, -16));
    Bullet* shot = field.Fire(*shooter, "BulletArea", kImpact, 0.f);
    ASSERT_NE(shot, nullptr);

    shot->OnTriggerEnter(enemy->object());
    EXPECT_EQ(enemy->health, enemy->maxHealth - shot->damage);
    EXPECT_EQ(mate->health < mate->maxHealth, c.mateHurt);
    EXPECT_EQ(shooter->health, shooter->maxHealth) << "the shooter is never hurt";
  }
}

// A bouncing projectile between the two long walls of the Canyon's middle (x = -5.5 and
// x = 5.5), fired at 80 degrees so that each leg runs nearly across.
TEST(BulletBounce, ReflectsOffWallsUntilItsBouncesAreUsedUp) {
  Battlefield b;
  Player* shooter = b.AddTank("Shooter", 0, Vec3(-20, 0, -20));
  Bullet* shot = b.Fire(*shooter, "BulletBounce", Vec3(0, 1, 2.5f), 80.f);
  ASSERT_NE(shot, nullptr);
  ASSERT_EQ(shot->bounce, 2);
  const float speed = shot->speed;

  struct Leg {
    float yaw;
    int32_t bouncesLeft;
  };
  std::vector<Leg> legs{{80.f, 2}};
  const size_t explosions = b.Active("BulletExplosionFX").size();
  const double start = b.world.time();
  Vec3 last = shot->object().position();
  const bool ended = RunUntil(b, [&] {
    if (Ended(shot)) return true;
    last = shot->object().position();
    const float yaw = platform::YawOf(shot->object().rotation());
    if (std::fabs(platform::DeltaAngle(legs.back().yaw, yaw)) > 1.f) legs.push_back({yaw, shot->bounce});
    const Vec3 v = shot->myRigidbody->velocity();
    EXPECT_NEAR(glm::length(v), speed, 0.05f) << "launched again at full speed";
    EXPECT_NEAR(platform::YawOf(platform::LookRotation(v)), yaw, 0.5f) << "flies where it looks";
    return false;
  }, 3.0);

  ASSERT_TRUE(ended);
  EXPECT_LT(b.world.time() - start, shot->despawnDelay) << "ended by the wall, not by its lifetime";
  ASSERT_EQ(legs.size(), 3u);
  // Off the east wall (normal -x) the heading mirrors to 280, off the west wall back to 80.
  EXPECT_NEAR(legs[1].yaw, 280.f, 0.5f);
  EXPECT_EQ(legs[1].bouncesLeft, 1);
  EXPECT_NEAR(legs[2].yaw, 80.f, 0.5f);
  EXPECT_EQ(legs[2].bouncesLeft, 0);
  EXPECT_GT(last.x, 4.5f) << "the third contact, at the east wall, ended it";
  EXPECT_EQ(b.Active("BulletExplosionFX").size(), explosions + 1);
  EXPECT_EQ(shot->bounce, 2) << "ready for its next flight";
}

TEST(BulletBounce, ContactWithNoSurfaceAlongTheFlightEndsItAtOnce) {
  Battlefield b;
  Player* shooter = b.AddTank("Shooter", 0, Vec3(-20, 0, -20));
  // North along the west lane: no wall within its reach.
  Bullet* shot = b.Fire(*shooter, "BulletBounce", Vec3(-20, 1, -17), 0.f);
  ASSERT_NE(shot, nullptr);
  ASSERT_GT(shot->bounce, 0);
  const size_t explosions = b.Active("BulletExplosionFX").size();

  shot->OnTriggerEnter(*b.world.FindByName("Ground"));
  EXPECT_TRUE(Ended(shot));
  EXPECT_EQ(b.Active("BulletExplosionFX").size(), explosions + 1);
  EXPECT_EQ(shot->bounce, shot->maxBounce);
  EXPECT_EQ(shooter->health, shooter->maxHealth);
}

TEST(BulletLifetime, EndsAfterItsDelayWithItsExplosion) {
  Battlefield b;
  Player* shooter = b.AddTank("Shooter", 0, Vec3(-20, 0, -20));
  Bullet* shot = b.Fire(*shooter, "BulletStandard", Vec3(-20, 1, -17), 0.f);
  ASSERT_NE(shot, nullptr);
  ASSERT_FLOAT_EQ(shot->despawnDelay, 1.5f);

  b.Run(1.0);
  EXPECT_NEAR(shot->object().position().z, -17.f + shot->speed * 1.f, 0.2f) << "flying north at its speed";
  b.Run(0.4);
  EXPECT_FALSE(Ended(shot)) << "still flying";
  ASSERT_TRUE(RunUntil(b, [&] { return Ended(shot); }, 0.2));
  const std::vector<platform::Object*> fx = b.Active("BulletExplosionFX");
  EXPECT_TRUE(std::any_of(fx.begin(), fx.end(), [&](platform::Object* e) {
    return glm::distance(e->position(), shot->object().position()) < 1e-3f;
  })) << "its explosion, where it ended";
  EXPECT_EQ(shot->netId(), 0u) << "gone from the network";
}

// What is only seen is made where someone watches: a host that plays shows the shot, the hit,
// the explosions and the wreck; a dedicated server (no client of its own) makes none of them,
// so its effect pools never grow, and the same shot kills and scores.
TEST(BulletContacts, OnlyAWatchedWorldMakesEffectsAndSoundsTheRulesHoldOnBoth) {
  const std::vector<std::string_view> shown = {"ShotFX", "HitFX", "BulletExplosionFX", "ExplosionFX", "Wreck"};
  for (bool hostPlays : {true, false}) {
    SCOPED_TRACE(hostPlays ? "a host that plays" : "a dedicated server");
    Battlefield b(hostPlays);
    Player* shooter = b.AddTank("Shooter", 0, Vec3(-20, 0, -20));
    Player* enemy = b.AddTank("Enemy", 1, Vec3(-20, 0, -10));
    enemy->health = 1;
    std::vector<size_t> most(shown.size(), 0);
    const Vec3 muzzle = shooter->shotPos->position();
    shooter->ShootOnHost(static_cast<int16_t>(muzzle.x * 10), static_cast<int16_t>(muzzle.z * 10));
    ASSERT_TRUE(RunUntil(b, [&] {
      for (size_t i = 0; i < shown.size(); ++i) most[i] = std::max(most[i], b.Active(shown[i]).size());
      return !enemy->object().activeSelf();
    }, 2.0)) << "the shot killed the enemy";
    EXPECT_EQ(b.gm->score[0], 1);
    for (size_t i = 0; i < shown.size(); ++i) {
      if (hostPlays) {
        EXPECT_GT(most[i], 0u) << shown[i];
      } else {
        EXPECT_EQ(most[i], 0u) << shown[i];
      }
    }
  }
}

}  // namespace
}  // namespace tanks::testing
