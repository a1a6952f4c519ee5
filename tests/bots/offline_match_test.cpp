// Whole offline matches, played headless to game over as the runner plays them.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "app/offline_runner.h"
#include "net/network_manager_custom.h"
#include "tests/bots/bots_fixture.h"
#include "tests/bots/wall_overlap.h"

namespace tanks::testing {
namespace {

nlohmann::json Play(const std::string& map, int bots, uint32_t seed, int maxScore = -1, const std::string& mode = "",
                    std::optional<BotSkillLevel> skill = std::nullopt) {
  OfflineField field(std::nullopt, seed);
  if (skill) field.prefs.SetInt("QX_botSkill", static_cast<int32_t>(*skill));
  Options options;
  options.offline = true;
  options.map = map;
  options.mode = mode;
  options.bots = bots;
  options.seed = seed;
  options.maxScore = maxScore;
  options.timeLimit = 900.0;
  const OfflineResult result = PlayOfflineMatch(field.world, options);
  EXPECT_TRUE(result.ended) << result.problem;
  if (!result.ended) return {};
  nlohmann::json line = nlohmann::json::parse(result.json);
  line.erase("wallSeconds");
  return line;
}

TEST(OfflineMatch, SameSeedPlaysTheSameMatch) {
  const nlohmann::json first = Play("", 4, 7, 4);
  const nlohmann::json second = Play("", 4, 7, 4);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.dump(), second.dump());
  EXPECT_EQ(first["seed"], 7);
  EXPECT_NE(Play("", 4, 8, 4).dump(), first.dump());
}

TEST(OfflineMatch, AMatchThatOutlastsItsTimeLimitFailsSayingSo) {
  OfflineField field(std::nullopt);
  Options options;
  options.offline = true;
  options.seed = 3;
  options.maxScore = 100000;
  options.timeLimit = 5.0;
  const OfflineResult result = PlayOfflineMatch(field.world, options);
  EXPECT_FALSE(result.ended);
  EXPECT_NE(result.problem.find("within 5 game seconds"), std::string::npos) << result.problem;
  EXPECT_NEAR(field.world.time(), 5.0, 0.05);  // it stopped at the limit
}

// Every shipped battlefield plays to its own maximum score with six bots; in a deathmatch
// the kills of each team's tanks are its score.
TEST(OfflineMatch, EveryBattlefieldPlaysToGameOver) {
  OfflineField probe;
  for (GameMode mode : {GameMode::TDM, GameMode::CTF}) {
    for (const std::string& map : NetworkManagerCustom::SceneCandidates(probe.world.content(), mode)) {
      SCOPED_TRACE(map);
      const nlohmann::json line = Play(map, 6, 1);
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line["map"], map);
      EXPECT_EQ(line["mode"], GameModeName(mode));
      ASSERT_TRUE(line["winner"].is_string());
      std::map<int, int> kills;
      int bots = 0;
      for (const auto& tank : line["tanks"]) {
        kills[tank["team"].get<int>()] += tank["kills"].get<int>();
        bots += tank["bot"].get<bool>() ? 1 : 0;
      }
      EXPECT_EQ(bots, 6);
      int reached = 0;
      for (size_t team = 0; team < line["teams"].size(); ++team) {
        const int score = line["teams"][team]["score"].get<int>();
        reached += score >= line["maxScore"].get<int>() ? 1 : 0;
        if (mode == GameMode::TDM) {
          EXPECT_EQ(kills[static_cast<int>(team)], score) << team;
        } else {
          EXPECT_LE(kills[static_cast<int>(team)], score) << team;  // captures score too
        }
      }
      EXPECT_EQ(reached, 1);
    }
  }
}

// Bots play capture the flag: on both battlefields of the mode, eight bots take flags to
// their zones in every match of a few seeds, and some matches end with a capture. Their goals
// are under test, not their aim: they play hard, the level nearest a perfect shot, so that a
// match of easy bots missing each other for minutes does not decide it.
TEST(OfflineMatch, BotsCaptureFlagsInCaptureTheFlag) {
  OfflineField probe;
  const std::vector<std::string> maps = NetworkManagerCustom::SceneCandidates(probe.world.content(), GameMode::CTF);
  ASSERT_FALSE(maps.empty());
  int endedByCapture = 0;
  for (const std::string& map : maps) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(map + " seed " + std::to_string(seed));
      const nlohmann::json line = Play(map, 8, seed, -1, "", BotSkillLevel::Hard);
      ASSERT_FALSE(line.empty());
      int captures = 0;
      for (const auto& team : line["teams"]) captures += team["captures"].get<int>();
      EXPECT_GE(captures, 1);
      endedByCapture += line["endedBy"] == "capture" ? 1 : 0;
    }
  }
  EXPECT_GE(endedByCapture, 1);
}

// Seven bots and the player's idle tank, played as the headless runner plays them, on every
// battlefield and a few seeds: at no frame is any tank inside a wall, however the bots crowd,
// chase and shove.
TEST(OfflineMatch, NoTankIsEverInsideAWall) {
  OfflineField probe;
  std::vector<std::string> maps;
  for (GameMode mode : {GameMode::TDM, GameMode::CTF}) {
    for (const std::string& map : NetworkManagerCustom::SceneCandidates(probe.world.content(), mode)) maps.push_back(map);
  }
  ASSERT_FALSE(maps.empty());
  for (const std::string& map : maps) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(map + " seed " + std::to_string(seed));
      OfflineField field(std::nullopt, seed);
      field.world.random().Seed(seed);
      ASSERT_TRUE(StartOfflineMatch(field.world, {"", map, 7, -1}));
      std::vector<FlatBox> walls;
      std::vector<Player*> tanks;
      float deepest = 0.f;
      std::string where;
      const double start = field.world.time();
      while (field.world.time() - start < 900.0) {
        field.world.RunFrame(OfflineField::kFrame);
        GameManager* gm = field.gm();
        if (!gm) continue;
        if (walls.empty()) walls = LevelBoxes(field.world);
        field.world.FindComponents(tanks);  // the living ones
        for (const Player* tank : tanks) {
          const auto* box = tank->object().GetComponent<platform::BoxCollider>();
          if (!tank->started() || !box || !box->IsActiveAndEnabled()) continue;
          const float depth = DeepestInWalls(*box, walls);
          if (depth > deepest) {
            deepest = depth;
            where = tank->myName + " at " + std::to_string(field.world.time() - start) + " s";
          }
        }
        if (gm->IsGameOver()) break;
      }
      ASSERT_TRUE(field.gm() && field.gm()->IsGameOver());
      EXPECT_FALSE(walls.empty());
      // Resting contacts may sink by up to a centimetre; a tank shoved into a wall went in by
      // tenths of a unit and more.
      EXPECT_LT(deepest, 0.02f) << where << " " << deepest;
    }
  }
}

}  // namespace
}  // namespace tanks::testing
