// A battlefield for the combat tests: the shipped content and the Canyon map, hosted offline
// (no sockets). By default the host also plays through its own local client, so that remote
// calls (respawn, game over, shot effects) reach this device as they do in a real match.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/register_types.h"
#include "combat/bullet.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/pool_manager.h"
#include "platform/audio/wav_clips.h"
#include "platform/networking.h"
#include "tests/offline_host.h"
#include "tests/shipped_content.h"

namespace tanks::testing {

struct Battlefield {
  static constexpr double kFrame = 1.0 / 60.0;

  explicit Battlefield(bool hostPlays = true) : world(ShippedContent()) {
    EXPECT_TRUE(world.LoadScene("TDM_Canyon"));
    EXPECT_TRUE(HostOffline(world, "TDM_Canyon", hostPlays));
    Run(0.1);
    gm = GameManager::GetInstance(world);
    EXPECT_NE(gm, nullptr);
  }

  platform::NetworkSystem& net() { return platform::NetworkSystem::Of(world); }
  void Run(double seconds) { world.Step(seconds, kFrame); }

  // A tank of `model` spawned by the host at a pose. `mine`: the host's own tank (the local
  // player); otherwise a host-owned tank, like a bot's.
  Player* AddTank(const std::string& name, int team, platform::Vec3 position, float yaw = 0.f,
                  bool mine = false, std::string_view model = "TankLight") {
    const platform::Template* tmpl = world.content().FindTemplate(model);
    EXPECT_NE(tmpl, nullptr) << model;
    platform::Object* tank = world.Instantiate(*tmpl, position, platform::Euler(0.f, yaw, 0.f));
    auto* p = tank->GetComponent<Player>();
    p->spawnProtection = 0.f;  // these tests hit tanks the moment they appear
    p->SetMyName(name);
    p->SetTeamIndex(team);
    const bool spawned = mine ? net().AddPlayerForConnection(platform::kLocalConnection, *tank, 0) : net().Spawn(*tank);
    EXPECT_TRUE(spawned);
    world.RunFrame(kFrame);  // the host's own client starts it
    return p;
  }

  // A projectile of `kind` fired by `owner` the way the host fires one: from the pool, owned
  // by the tank, then spawned on the network.
  Bullet* Fire(Player& owner, std::string_view kind, platform::Vec3 position, float yaw) {
    const platform::Template* tmpl = world.content().FindTemplate(kind);
    platform::Object* o = PoolManager::Spawn(world, tmpl, position, platform::Euler(0.f, yaw, 0.f));
    auto* b = o ? o->GetComponent<Bullet>() : nullptr;
    if (!b) {
      ADD_FAILURE() << "no projectile " << kind;
      return nullptr;
    }
    b->SetOwner(&owner.object());
    net().Spawn(*o);
    return b;
  }

  // Handed-out instances of a template (projectiles in flight, effects playing).
  std::vector<platform::Object*> Active(std::string_view templateName) {
    std::vector<platform::Object*> out;
    const platform::Template* tmpl = world.content().FindTemplate(templateName);
    for (const PoolEntry& e : PoolManager::Pools(world)) {
      if (e.tmpl != tmpl) continue;
      for (platform::ObjectId id : e.pool->active()) {
        if (platform::Object* o = world.Find(id)) out.push_back(o);
      }
    }
    return out;
  }

  std::vector<Bullet*> Flying() {
    std::vector<Bullet*> all, out;
    world.FindComponents(all);
    for (Bullet* b : all) {
      if (b->object().activeInHierarchy()) out.push_back(b);
    }
    return out;
  }

  platform::World world;
  GameManager* gm = nullptr;
};

}  // namespace tanks::testing
