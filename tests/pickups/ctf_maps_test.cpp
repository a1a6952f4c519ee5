// The shipped capture-the-flag battlefields: each loads headless with two flags, two zones
// that need their own team's flag at home, and a navigation mesh on which a tank from either
// team's spawn can reach every flag, zone, spawn area and power-up.
#include <gtest/gtest.h>

#include "app/register_types.h"
#include "match/game_manager.h"
#include "match/spawn_box.h"
#include "net/network_manager_custom.h"
#include "pickups/collectible_team.h"
#include "pickups/collectible_zone.h"
#include "pickups/object_spawner.h"
#include "platform/navigation/navigation_system.h"

namespace tanks {
namespace {

using namespace platform;

// Loads the CTF scenes one after another into a single World and checks each in stages that build
// on one another. The spawner loop records which spawner holds each team's flag and starts the
// target list; the zone loop compares against those records, so it has to come second. Zones and
// team spawns join the list before the navigation queries run. A failed ASSERT leaves the whole
// test, so later maps then go unchecked.
TEST(CtfMaps, LoadWithFlagsZonesAndReachableObjectives) {
  RegisterAllComponentTypes();
  auto content = Content::LoadFolder(FindContentFolder());
  ASSERT_TRUE(content.has_value());
  World world(std::make_shared<Content>(std::move(*content)));
  const auto maps = NetworkManagerCustom::SceneCandidates(world.content(), GameMode::CTF);
  ASSERT_GE(maps.size(), 2u);
  for (const std::string& map : maps) {
    SCOPED_TRACE(map);
    // Declared inside the loop and before LoadScene, so each map gets its own capture, covering
    // both the load and the first step.
    LogCapture log;
    ASSERT_TRUE(world.LoadScene(map));
    world.Step(0.1);
    for (const auto& line : log.Lines()) EXPECT_NE(line.level, LogLevel::Error) << line.text;

    GameManager* gm = GameManager::GetInstance(world);
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(gm->gameMode, GameMode::CTF);
    ASSERT_EQ(gm->teams.size(), 2u);

    std::vector<ObjectSpawner*> spawners;
    world.FindComponents(spawners);
    std::vector<const ObjectSpawner*> flagSpawners(2, nullptr);
    std::vector<Vec3> targets;
    for (ObjectSpawner* s : spawners) {
      ASSERT_NE(s->template_, nullptr) << s->object().name();
      EXPECT_TRUE(s->respawn) << s->object().name();
      // Added before the flag check below, so power-up spawners become navigation targets too.
      targets.push_back(s->object().position());
      if (!s->template_->RootHasComponent("CollectibleTeam")) continue;
      Object* flag = world.Instantiate(*s->template_);
      // The team is read from a temporary instance and copied out before Destroy, as the flag must
      // not be used afterwards.
      const int team = flag->GetComponent<CollectibleTeam>()->teamIndex;
      world.Destroy(flag);
      // Guards the index below: a team of -1 cast to size_t would land far outside the two slots.
      ASSERT_TRUE(team == 0 || team == 1);
      EXPECT_EQ(flagSpawners[static_cast<size_t>(team)], nullptr) << "one flag per team";
      flagSpawners[static_cast<size_t>(team)] = s;
    }
    std::vector<CollectibleZone*> zones;
    world.FindComponents(zones);
    ASSERT_EQ(zones.size(), 2u);
    for (CollectibleZone* z : zones) {
      ASSERT_TRUE(z->teamIndex == 0 || z->teamIndex == 1);
      EXPECT_EQ(z->requireObject, flagSpawners[static_cast<size_t>(z->teamIndex)]) << "needs its own flag home";
      targets.push_back(z->object().position());
    }
    for (const Team& t : gm->teams) {
      ASSERT_NE(t.spawn, nullptr);
      targets.push_back(t.spawn->position());
    }

    const NavigationWorld& nav = NavigationSystem::Of(world).navigation();
    ASSERT_TRUE(nav.HasMesh());
    for (const Team& from : gm->teams) {
      for (const Vec3& to : targets) {
        // Each team spawn is tried against the full list: with six spawners, two zones and two
        // team spawns that is 10 targets and 20 queries per map.
        EXPECT_TRUE(nav.IsReachable(from.spawn->position(), to, 2.f))
            << from.name << " spawn cannot reach (" << to.x << ", " << to.z << ")";
      }
    }
  }
}

}  // namespace
}  // namespace tanks
