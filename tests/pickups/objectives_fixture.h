// A small capture-the-flag field for the power-up, spawner, flag and zone tests: the shipped
// tank, power-up and flag templates on a scene of their own, hosted offline (no sockets) by a
// host that also plays, so that remote calls and list callbacks reach this device as in a
// real match.
//
//   RedSpawn (-20, 0, -20)      BlueSpawn (20, 0, -20)
//   RedFlagSpawner (-15, 0, 0)  BlueFlagSpawner (15, 0, 0)   flags, respawnTime 30
//   RedZone (-15, 0, 8)         BlueZone (15, 0, 8)          each needs its own flag home
//   HealthSpawner (0, 0, 10)    respawnTime 10
//   AmmoSpawner (-6, 0, 10)     respawnTime 10, bounce shells (bullet 1, 6 rounds)
//   ShieldOnce (6, 0, 10)       respawn off
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "combat/bullet.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/collectible_team.h"
#include "pickups/collectible_zone.h"
#include "pickups/object_spawner.h"
#include "pickups/powerups.h"
#include "platform/networking.h"
#include "tests/offline_host.h"
#include "tests/shipped_content.h"

namespace tanks::testing {

inline constexpr const char* kObjectivesScene = R"({"objects": [
  {"name": "Match", "components": [{"type": "NetworkIdentity"},
    {"type": "GameManager", "gameMode": 1, "maxScore": 30, "respawnTime": 2,
     "teams": [{"name": "RED", "material": "#FF0000", "spawn": "RedSpawn"},
               {"name": "BLUE", "material": "#0000FF", "spawn": "BlueSpawn"}]}]},
  {"name": "RedSpawn", "position": [-20, 0, -20]},
  {"name": "BlueSpawn", "position": [20, 0, -20]},
  {"name": "Pools", "components": [{"type": "PoolManager"}], "children": [
    {"name": "PoolHealth", "components": [{"type": "Pool", "template": "PowerupHealth", "preLoad": 1}]},
    {"name": "PoolShield", "components": [{"type": "Pool", "template": "PowerupShield", "preLoad": 1}]},
    {"name": "PoolBounce", "components": [{"type": "Pool", "template": "PowerupBounce", "preLoad": 1}]},
    {"name": "PoolFlagRed", "components": [{"type": "Pool", "template": "FlagRed", "preLoad": 1}]},
    {"name": "PoolFlagBlue", "components": [{"type": "Pool", "template": "FlagBlue", "preLoad": 1}]}]},
  {"name": "HealthSpawner", "position": [0, 0, 10], "components": [{"type": "NetworkIdentity"},
    {"type": "ObjectSpawner", "template": "PowerupHealth", "respawn": true, "respawnTime": 10}]},
  {"name": "AmmoSpawner", "position": [-6, 0, 10], "components": [{"type": "NetworkIdentity"},
    {"type": "ObjectSpawner", "template": "PowerupBounce", "respawn": true, "respawnTime": 10}]},
  {"name": "ShieldOnce", "position": [6, 0, 10], "components": [{"type": "NetworkIdentity"},
    {"type": "ObjectSpawner", "template": "PowerupShield", "respawn": false, "respawnTime": 10}]},
  {"name": "RedFlagSpawner", "position": [-15, 0, 0], "components": [{"type": "NetworkIdentity"},
    {"type": "ObjectSpawner", "template": "FlagRed", "respawn": true, "respawnTime": 30}]},
  {"name": "BlueFlagSpawner", "position": [15, 0, 0], "components": [{"type": "NetworkIdentity"},
    {"type": "ObjectSpawner", "template": "FlagBlue", "respawn": true, "respawnTime": 30}]},
  {"name": "RedZone", "position": [-15, 0, 8], "components": [{"type": "NetworkIdentity"},
    {"type": "BoxCollider", "isTrigger": true, "size": [4, 3, 4]},
    {"type": "CollectibleZone", "teamIndex": 0, "requireObject": "RedFlagSpawner"}]},
  {"name": "BlueZone", "position": [15, 0, 8], "components": [{"type": "NetworkIdentity"},
    {"type": "BoxCollider", "isTrigger": true, "size": [4, 3, 4]},
    {"type": "CollectibleZone", "teamIndex": 1, "requireObject": "BlueFlagSpawner"}]}
]})";

inline std::shared_ptr<const platform::Content> ObjectivesContent() {
  static const std::shared_ptr<const platform::Content> content = LoadShippedContent(
      [](platform::Content& c) { EXPECT_TRUE(c.AddSceneJson("CTF_Test", kObjectivesScene)); });
  return content;
}

inline const platform::Color kRed(1, 0, 0, 1);
inline const platform::Color kBlue(0, 0, 1, 1);

struct Field {
  static constexpr double kFrame = 1.0 / 60.0;

  enum class Host { Plays, Dedicated, None };
  // Plays: a host with its own client. Dedicated: a host without one. None: the scene is only
  // loaded, as on a device where no host runs.
  explicit Field(Host mode = Host::Plays) : world(ObjectivesContent()) {
    EXPECT_TRUE(world.LoadScene("CTF_Test"));
    if (mode != Host::None) {
      EXPECT_TRUE(HostOffline(world, "CTF_Test", mode == Host::Plays));
    }
    Run(0.1);
    gm = GameManager::GetInstance(world);
    EXPECT_NE(gm, nullptr);
  }

  platform::NetworkSystem& net() { return platform::NetworkSystem::Of(world); }
  void Run(double seconds) { world.Step(seconds, kFrame); }
  void RunUntil(double clock) {
    if (world.time() < clock) Run(clock - world.time());
  }

  ObjectSpawner* Spawner(std::string_view name) {
    platform::Object* o = world.FindByName(name);
    return o ? o->GetComponent<ObjectSpawner>() : nullptr;
  }
  CollectibleZone* Zone(std::string_view name) {
    platform::Object* o = world.FindByName(name);
    return o ? o->GetComponent<CollectibleZone>() : nullptr;
  }
  template <class T = Collectible>
  T* Current(std::string_view spawner) {
    ObjectSpawner* s = Spawner(spawner);
    platform::Object* o = s ? s->obj() : nullptr;
    return o && o->activeInHierarchy() ? o->GetComponent<T>() : nullptr;
  }
  CollectibleTeam* Flag(std::string_view spawner) { return Current<CollectibleTeam>(spawner); }
  platform::Color FlagColor(CollectibleTeam* flag) { return flag->targetRenderer->color; }

  // A host-owned light tank (7 health) of `team` at `position`, spawned on the network.
  Player* AddTank(const std::string& name, int team, platform::Vec3 position) {
    platform::Object* tank = world.Instantiate(*world.content().FindTemplate("TankLight"), position,
                                               platform::IdentityRotation());
    auto* p = tank->GetComponent<Player>();
    p->spawnProtection = 0.f;  // these tests hit tanks the moment they appear
    p->SetMyName(name);
    p->SetTeamIndex(team);
    EXPECT_TRUE(net().Spawn(*tank));
    world.RunFrame(kFrame);
    return p;
  }

  // `victim` dies to a shell of `killer`, through the host's damage path.
  void Kill(Player& victim, Player& killer) {
    platform::Object* shell = world.Instantiate(*world.content().FindTemplate("BulletStandard"));
    auto* bullet = shell->GetComponent<Bullet>();
    bullet->SetOwner(&killer.object());
    victim.SetShield(0);
    victim.SetHealth(1);
    victim.TakeDamage(*bullet);
    world.Destroy(shell);
  }

  // The host's contact handlers, as a body entering the trigger runs them.
  static void Touch(Collectible& c, Player& tank) { c.OnTriggerEnter(tank.object()); }
  static void Enter(CollectibleZone& zone, Player& tank) { zone.OnTriggerEnter(tank.object()); }

  platform::World world;
  GameManager* gm = nullptr;
};

}  // namespace tanks::testing
