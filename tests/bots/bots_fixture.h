// An offline match for the bot tests: the shipped content, the menu scene and a preference
// store of the test's own (in a scratch folder, never the player's), so each test chooses the
// stored network mode. Bots can be added by hand at a pose and held still there.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/offline_match.h"
#include "bots/bot_spawner.h"
#include "bots/player_bot.h"
#include "match/game_manager.h"
#include "platform/networking.h"
#include "platform/preferences.h"
#include "tests/combat/combat_fixture.h"

namespace tanks::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tanks-bots-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct OfflineField {
  static constexpr double kFrame = 1.0 / 60.0;

  // `storedMode`: the network mode the player's store holds (nullopt: none stored).
  explicit OfflineField(std::optional<int32_t> storedMode = 2, uint32_t seed = 1)
      : prefs(folder.path() / "preferences.json"), world(ShippedContent(), seed) {
    if (storedMode) prefs.SetInt("QX_networkMode", *storedMode);
    EXPECT_TRUE(prefs.Flush());  // what the player stored in an earlier run
    world.ClaimInstance(&prefs, platform::InstancePolicy::FirstWins);
    EXPECT_TRUE(world.LoadScene(0));
  }

  // The offline match as the game starts it.
  void StartOffline(int bots, int maxScore = -1, std::string map = "TDM_Canyon") {
    ASSERT_TRUE(StartOfflineMatch(world, {"", std::move(map), bots, maxScore}));
    JoinLocalTank();
  }
  // Hosting alone as an offline match does, but without telling the store anything: the
  // spawner goes by what the player stored.
  void HostWithStoredMode(std::string map = "TDM_Canyon") {
    auto* manager = platform::NetworkManager::Singleton(world);
    ASSERT_NE(manager, nullptr);
    manager->onlineScene = std::move(map);
    ASSERT_TRUE(manager->StartHost(1, false));
    JoinLocalTank();
  }
  void JoinLocalTank() {
    for (int i = 0; i < 30 && !(gm() && gm()->localPlayer); ++i) world.RunFrame(kFrame);
    ASSERT_NE(gm(), nullptr);
    ASSERT_NE(gm()->localPlayer, nullptr);
  }

  GameManager* gm() { return GameManager::GetInstance(world); }
  platform::NetworkSystem& net() { return platform::NetworkSystem::Of(world); }
  void Run(double seconds) { world.Step(seconds, kFrame); }

  std::vector<PlayerBot*> Bots() {
    std::vector<PlayerBot*> out;
    world.FindComponents(out, /*includeInactive=*/true);
    return out;
  }

  // A bot of `model` in `team`, moved to `position` after its set-up and held there (its
  // agent stopped) unless `roam`.
  PlayerBot* AddBot(int team, platform::Vec3 position, bool roam = false, std::string_view model = "TankLightBot") {
    const platform::Template* tmpl = world.content().FindTemplate(model);
    EXPECT_NE(tmpl, nullptr) << model;
    platform::Object* o = world.Instantiate(*tmpl, platform::Vec3(0.f), platform::IdentityRotation());
    auto* bot = o->GetComponent<PlayerBot>();
    bot->spawnProtection = 0.f;  // these tests fire at tanks the moment they appear
    bot->SetTeamIndex(team);
    EXPECT_TRUE(net().Spawn(*o));
    world.RunFrame(kFrame);  // set-up: the bot places itself at its team's spawn area
    EXPECT_NE(bot->agent, nullptr);
    Place(*bot, position);
    if (!roam) bot->agent->SetStopped(true);
    return bot;
  }
  void Place(PlayerBot& bot, platform::Vec3 position) {
    bot.object().SetPosition(position);
    bot.agent->Warp(position);
    bot.targetPoint = bot.object().position();
  }
  // A tank driven by nobody (host-owned and still), like a target on a range.
  Player* AddTarget(int team, platform::Vec3 position, std::string_view model = "TankMedium") {
    const platform::Template* tmpl = world.content().FindTemplate(model);
    platform::Object* o = world.Instantiate(*tmpl, position, platform::IdentityRotation());
    auto* p = o->GetComponent<Player>();
    p->spawnProtection = 0.f;
    p->SetMyName("Target");
    p->SetTeamIndex(team);
    EXPECT_TRUE(net().Spawn(*o));
    world.RunFrame(kFrame);
    return p;
  }

  ScratchFolder folder;
  platform::PreferenceStore prefs;  // outlives the world that reads it
  platform::World world;
};

}  // namespace tanks::testing
