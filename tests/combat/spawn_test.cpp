// A fair start: a tank that appears cannot be hurt for a few seconds unless it fires first,
// shows it, and never appears on top of another tank, however crowded its spawn area.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/physics/colliders.h"
#include "tests/bots/wall_overlap.h"
#include "tests/combat/combat_fixture.h"

namespace tanks::testing {
namespace {

using platform::Vec3;


// A host-owned tank spawned as the host spawns any tank, with the template's protection.
Player* Spawn(Battlefield& b, const std::string& name, int team, Vec3 position, std::string_view model = "TankLight") {
  platform::Object* tank = b.world.Instantiate(*b.world.content().FindTemplate(model), position, platform::IdentityRotation());
  auto* p = tank->GetComponent<Player>();
  p->SetMyName(name);
  p->SetTeamIndex(team);
  EXPECT_TRUE(b.net().Spawn(*tank));
  b.world.RunFrame(Battlefield::kFrame);
  return p;
}

void FireOnce(Player& p) {
  const Vec3 m = p.shotPos->position();
  p.ShootOnHost(static_cast<int16_t>(m.x * 10.f), static_cast<int16_t>(m.z * 10.f));
}

TEST(SpawnProtection, HitsDoNothingUntilItEndsOrTheTankFires) {
  struct Case {
    const char* what;
    double fireAt;  // seconds after the spawn; < 0: never
    double hitAt;
    bool hurt;
  };
  const Case cases[] = {
      {"hit at once", -1.0, 0.0, false},
      {"hit within the protection", -1.0, 2.5, false},
      {"hit after it ran out", -1.0, 3.2, true},
      {"hit after the tank fired", 0.5, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Battlefield b;
    Player* shooter = Spawn(b, "Shooter", 1, Vec3(10, 0, -18));
    shooter->EndSpawnProtection();
    Player* tank = Spawn(b, "Newcomer", 0, kLane);
    EXPECT_FLOAT_EQ(tank->spawnProtection, 3.f) << "the template's few seconds";
    ASSERT_NE(tank->protectionShield, nullptr);
    Bullet* shell = b.Fire(*shooter, "BulletStandard", Vec3(10, 1, -16), 0.f);
    ASSERT_NE(shell, nullptr);
    if (c.fireAt >= 0.0) {
      b.Run(c.fireAt);
      EXPECT_TRUE(tank->protectionShield->activeSelf()) << "shown on the tank while it lasts";
      FireOnce(*tank);
      EXPECT_EQ(tank->shotsFired(), 1);
      b.Run(c.hitAt - c.fireAt);
    } else {
      b.Run(c.hitAt);
    }
    EXPECT_EQ(tank->spawnProtected(), !c.hurt);
    tank->TakeDamage(*shell);
    EXPECT_EQ(tank->health < tank->maxHealth, c.hurt);
    b.Run(0.05);
    EXPECT_EQ(tank->protectionShield->activeSelf(), !c.hurt && tank->spawnProtected());
  }
}

TEST(SpawnProtection, EveryRespawnStartsItAfresh) {
  Battlefield b;
  Player* shooter = Spawn(b, "Shooter", 1, Vec3(10, 0, -18));
  Player* tank = Spawn(b, "Victim", 0, kLane);
  Bullet* shell = b.Fire(*shooter, "BulletStandard", Vec3(10, 1, -16), 0.f);
  b.Run(3.5);
  ASSERT_FALSE(tank->spawnProtected());
  shell->damage = tank->health;
  tank->TakeDamage(*shell);
  b.Run(0.05);
  ASSERT_FALSE(tank->alive());
  b.Run(b.gm->respawnTime);
  tank->CmdRespawn();
  b.Run(0.05);
  ASSERT_TRUE(tank->alive());
  EXPECT_TRUE(tank->spawnProtected());
  shell->damage = 1;
  tank->TakeDamage(*shell);
  EXPECT_EQ(tank->health, tank->maxHealth) << "a tank that just came back is not shot down at its spawn";
}

// Twelve heavy tanks asked for in one frame (before any physics step sees the earlier ones)
// into one team's 6 by 6 area, which holds four: no two overlap, and those that did not fit
// stand clear of the walls around it.
TEST(SpawnPoints, ACrowdedAreaNeverPutsATankOnAnotherOrInAWall) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Battlefield b;
    b.world.random().Seed(seed);
    const std::vector<FlatBox> walls = LevelBoxes(b.world);
    ASSERT_FALSE(walls.empty());
    std::vector<platform::Object*> tanks;
    for (int i = 0; i < 12; ++i) {
      platform::Object* tank =
          b.world.Instantiate(*b.world.content().FindTemplate("TankHeavy"), Vec3(0, 0, 60), platform::IdentityRotation());
      tank->SetPosition(b.gm->GetSpawnPosition(0, tank));
      tanks.push_back(tank);
    }
    for (size_t i = 0; i < tanks.size(); ++i) {
      const auto* box = tanks[i]->GetComponent<platform::BoxCollider>();
      EXPECT_LT(DeepestInWalls(*box, walls), 0.01f) << "tank " << i << " in a wall";
      for (size_t j = 0; j < i; ++j) {
        const float overlap = Penetration(FlatBoxOf(*box), FlatBoxOf(*tanks[j]->GetComponent<platform::BoxCollider>()));
        EXPECT_EQ(overlap, 0.f) << "tank " << i << " on tank " << j;
      }
    }
  }
}

TEST(SpawnPoints, TheTankBeingPlacedIsNotInItsOwnWay) {
  Battlefield b;
  platform::Object* tank =
      b.world.Instantiate(*b.world.content().FindTemplate("TankHeavy"), Vec3(0, 0, 60), platform::IdentityRotation());
  Vec3 lo, hi;
  ASSERT_TRUE(b.gm->GetSpawnArea(0, lo, hi));
  for (int i = 0; i < 20; ++i) {
    tank->SetPosition(b.gm->GetSpawnPosition(0, tank));
    const Vec3 p = tank->position();
    EXPECT_TRUE(p.x >= lo.x && p.x <= hi.x && p.z >= lo.z && p.z <= hi.z) << "alone, it stays in its area";
  }
}

}  // namespace
}  // namespace tanks::testing
