// A small battlefield for match tests: two teams with spawn areas, a match object, and the
// network running as an offline host so that objects get ids.
#pragma once

#include <functional>
#include <memory>

#include "combat/bullet.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "match/register_components.h"
#include "match/spawn_box.h"
#include "app/register_types.h"
#include "platform/networking.h"
#include "tests/offline_host.h"

namespace tanks::testing {

inline std::shared_ptr<platform::Content> MatchContent(const char* mode = "0", int maxScore = 3) {
  RegisterAllComponentTypes();
  auto content = std::make_shared<platform::Content>();
  content->AddSceneJson("TDM_Test", std::string(R"({"objects": [
    {"name": "Match", "components": [{"type": "NetworkIdentity"},
      {"type": "GameManager", "gameMode": )") + mode + R"(, "maxScore": )" + std::to_string(maxScore) + R"(,
       "respawnTime": 2,
       "teams": [{"name": "RED", "material": "#FF0000", "spawn": "RedSpawn"},
                 {"name": "BLUE", "material": "#0000FF", "spawn": "BlueSpawn"}]}]},
    {"name": "RedSpawn", "position": [-10, 0, 0], "components": [{"type": "SpawnBox", "size": [4, 0, 6]}]},
    {"name": "BlueSpawn", "position": [10, 0, 0]}
  ]})");
  return content;
}

struct MatchWorld {
  // `before` runs before the battlefield loads (services the program would provide).
  // `hostPlays`: the host also runs a client of its own, as a player's device does (without
  // it, it is a dedicated server).
  explicit MatchWorld(std::shared_ptr<platform::Content> content,
                      const std::function<void(platform::World&)>& before = {}, bool hostPlays = false)
      : world(std::move(content)) {
    if (before) before(world);
    world.LoadScene(0);
    HostOffline(world, "TDM_Test", hostPlays);
    gm = GameManager::GetInstance(world);
  }
  platform::NetworkSystem& net() { return platform::NetworkSystem::Of(world); }
  platform::World world;
  GameManager* gm = nullptr;
};

}  // namespace tanks::testing
