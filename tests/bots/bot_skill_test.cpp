// Bot skill levels: the three dials of each level, how a bot at each level really fires at a
// still target, and where the level comes from (stored, defaulting to easy).
#include <gtest/gtest.h>

#include <cmath>

#include "bots/bot_skill.h"
#include "tests/bots/bots_fixture.h"

namespace tanks::testing {
namespace {

using platform::Vec3;


TEST(BotSkill, EasyIsSlowerWiderAndMoreSparingThanNormalThanHard) {
  const BotSkill easy = BotSkill::Of(BotSkillLevel::Easy);
  const BotSkill normal = BotSkill::Of(BotSkillLevel::Normal);
  const BotSkill hard = BotSkill::Of(BotSkillLevel::Hard);
  EXPECT_GT(easy.reactionSeconds, normal.reactionSeconds);
  EXPECT_GT(normal.reactionSeconds, hard.reactionSeconds);
  EXPECT_GT(easy.aimErrorDegrees, normal.aimErrorDegrees);
  EXPECT_GT(normal.aimErrorDegrees, hard.aimErrorDegrees);
  EXPECT_GT(easy.pauseSeconds, normal.pauseSeconds);
  EXPECT_GE(normal.pauseSeconds, hard.pauseSeconds);
  // Easy misses a tank's width at close range more often than it hits.
  EXPECT_GE(easy.aimErrorDegrees, 15.f);
  EXPECT_EQ(kDefaultBotSkill, BotSkillLevel::Easy) << "a new player meets easy bots";
  for (BotSkillLevel level : {BotSkillLevel::Easy, BotSkillLevel::Normal, BotSkillLevel::Hard}) {
    EXPECT_EQ(BotSkillFromName(BotSkillName(level)), level);
  }
  EXPECT_EQ(BotSkillFromName("Hard"), std::nullopt);
  EXPECT_EQ(BotSkillFromName(""), std::nullopt);
}

TEST(BotSkill, TheStoredLevelDefaultsToEasyAndAnUnknownOneReadsAsEasy) {
  struct Case {
    std::optional<int32_t> stored;
    BotSkillLevel expected;
  };
  const Case cases[] = {{std::nullopt, BotSkillLevel::Easy}, {0, BotSkillLevel::Easy}, {1, BotSkillLevel::Normal},
                        {2, BotSkillLevel::Hard},            {3, BotSkillLevel::Easy}, {-1, BotSkillLevel::Easy}};
  for (const Case& c : cases) {
    OfflineField field;
    if (c.stored) field.prefs.SetInt("QX_botSkill", *c.stored);
    EXPECT_EQ(StoredBotSkill(field.world), c.expected) << (c.stored ? *c.stored : -99);
  }
}

// A bot of each level against a still target 6 units due east (bearing 90): the first shot
// waits out the reaction time, shots come no faster than the fire delay plus the pause, and
// every shot leaves within the level's aim error of the bearing.
TEST(BotSkill, EachLevelReactsPausesAndMissesByItsOwnDials) {
  for (BotSkillLevel level : {BotSkillLevel::Easy, BotSkillLevel::Normal, BotSkillLevel::Hard}) {
    SCOPED_TRACE(std::string(BotSkillName(level)));
    OfflineField field;
    field.prefs.SetInt("QX_botSkill", static_cast<int32_t>(level));
    field.StartOffline(0);
    PlayerBot* bot = field.AddBot(0, kHere);
    const BotSkill skill = BotSkill::Of(level);
    EXPECT_FLOAT_EQ(bot->skill.reactionSeconds, skill.reactionSeconds) << "the stored level";
    Player* enemy = field.AddTarget(1, kHere + Vec3(6.f, 0.f, 0.f));
    const double start = field.world.time();  // the bot scans at the end of the next frame
    std::vector<double> shots;
    std::vector<float> yaws;
    int lastFired = bot->shotsFired();
    while (field.world.time() - start < 12.0) {
      field.world.RunFrame(OfflineField::kFrame);
      if (bot->shotsFired() != lastFired) {
        lastFired = bot->shotsFired();
        shots.push_back(field.world.time() - start);
        yaws.push_back(platform::YawOf(bot->turret->rotation()));
      }
      enemy->SetHealth(enemy->maxHealth);  // a target that never dies
    }
    ASSERT_GE(shots.size(), 2u);
    EXPECT_GE(shots[0], skill.reactionSeconds) << "no shot before the bot has taken the target in";
    EXPECT_LT(shots[0], skill.reactionSeconds + 1.2) << "the scan runs once a second";
    for (size_t i = 1; i < shots.size(); ++i) {
      EXPECT_GE(shots[i] - shots[i - 1], bot->fireRate + skill.pauseSeconds - 0.03) << i;
    }
    for (float yaw : yaws) EXPECT_LE(std::fabs(platform::DeltaAngle(90.f, yaw)), skill.aimErrorDegrees + 1.f);
  }
}

TEST(BotSkill, HoldsFireOnASpawnProtectedTank) {
  OfflineField field;
  field.StartOffline(0);
  PlayerBot* bot = field.AddBot(0, kHere);
  bot->skill = BotSkill{0.f, 0.f, 0.f, true};
  Player* enemy = field.AddTarget(1, kHere + Vec3(6.f, 0.f, 0.f));
  enemy->spawnProtection = 4.f;
  enemy->StartSpawnProtection();
  field.Run(3.0);
  EXPECT_EQ(bot->shotsFired(), 0) << "no shell wasted on a tank it cannot hurt";
  field.Run(2.0);
  EXPECT_GT(bot->shotsFired(), 0) << "fires once the protection is over";
}

}  // namespace
}  // namespace tanks::testing
