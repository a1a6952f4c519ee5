// The bot driver on the Canyon battlefield: what its scan keeps, where it drives, how it aims
// and fires, how it dies and comes back, and that it stops for good at game over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/bots/bots_fixture.h"
#include "tests/bots/wall_overlap.h"
#include "ui/ui_game.h"

namespace tanks::testing {
namespace {

using platform::Vec3;

// Open ground south-west of the Canyon's centre, clear of walls for a dozen units.
const Vec3 kHere(-16.f, 0.f, -14.f);

float FlatDistance(Vec3 a, Vec3 b) { return glm::length(glm::vec2(a.x - b.x, a.z - b.z)); }

TEST(PlayerBot, ScanKeepsEnemiesInRangeOnlyAndForgetsTheDead) {
  OfflineField field;
  field.StartOffline(0);
  PlayerBot* bot = field.AddBot(0, kHere);
  Player* enemy = field.AddTarget(1, kHere + Vec3(5.f, 0.f, 0.f));
  field.AddTarget(0, kHere + Vec3(0.f, 0.f, 3.f));  // a team-mate, nearer still
  // Farther than the range: the nearest face of its body lies 7 units away.
  field.AddTarget(1, kHere + Vec3(8.f, 0.f, 0.f));
  field.Run(1.1);
  ASSERT_EQ(bot->inRange.size(), 1u);
  EXPECT_EQ(bot->inRange[0], enemy->object().id());

  enemy->SendRpcRespawn(0);  // it dies: switched off on every device
  field.Run(0.1);
  ASSERT_FALSE(enemy->object().activeSelf());
  field.Run(1.0);
  EXPECT_TRUE(bot->inRange.empty());
}

TEST(PlayerBot, RoamsAroundASpawnPointOfAnyTeam) {
  OfflineField field;
  field.StartOffline(0);
  PlayerBot* bot = field.AddBot(0, kHere);
  const Vec3 spawns[2] = {field.gm()->teams[0].spawn->position(), field.gm()->teams[1].spawn->position()};
  int near[2] = {0, 0};
  for (int i = 0; i < 40; ++i) {
    bot->targetPoint = bot->object().position();  // it has arrived
    field.Run(0.02);                               // one physics step
    const Vec3 target = bot->targetPoint;
    const float d0 = FlatDistance(target, spawns[0]), d1 = FlatDistance(target, spawns[1]);
    // Within the range of one spawn point, plus the 2 units a point may snap to the mesh.
    EXPECT_LE(std::min(d0, d1), bot->range + 2.f) << i;
    ++near[d0 < d1 ? 0 : 1];
    EXPECT_EQ(bot->agent->destination(), target);
  }
  EXPECT_GT(near[0], 5);  // its own team's spawn as well as the enemy's
  EXPECT_GT(near[1], 5);
  EXPECT_THAT(bot->myName, ::testing::MatchesRegex("Bot[0-9][0-9][0-9][0-9]"));
  EXPECT_EQ(bot->label->text, bot->myName);
}

TEST(PlayerBot, ChasesAroundTheFirstEnemyFound) {
  OfflineField field;
  field.StartOffline(0);
  PlayerBot* bot = field.AddBot(0, kHere);
  Player* enemy = field.AddTarget(1, kHere + Vec3(4.f, 0.f, 2.f));
  field.Run(1.1);
  ASSERT_EQ(bot->inRange.size(), 1u);
  float farthest = 0.f;
  for (int i = 0; i < 30; ++i) {
    bot->targetPoint = bot->object().position();
    field.Run(0.02);
    const float d = FlatDistance(bot->targetPoint, enemy->object().position());
    EXPECT_LE(d, 2.f * bot->range + 2.f) << i;
    farthest = std::max(farthest, d);
  }
  EXPECT_GT(farthest, bot->range + 2.f);  // twice the range, not the roaming radius
}

// A tank stands in the south-west corner (wall faces at x = -22 and z = -22); a heavy bot of
// its team drives straight at it, for a point right behind it. The bot may shove the tank but
// neither drive through it nor push it into a wall, and once it gets no nearer it picks
// another destination instead of pushing for good.
TEST(PlayerBot, DrivingAtATankInACornerNeitherShovesItInNorPushesForGood) {
  OfflineField field;
  field.StartOffline(0);
  const std::vector<FlatBox> walls = LevelBoxes(field.world);
  Player* tank = field.AddTarget(0, Vec3(-20.f, 0.f, -20.f));
  PlayerBot* bot = field.AddBot(0, Vec3(-13.f, 0.f, -13.f), /*roam=*/true, "TankHeavyBot");
  const Vec3 behind(-20.8f, 0.f, -20.8f);
  bot->targetPoint = behind;
  ASSERT_TRUE(bot->agent->SetDestination(behind));
  const auto* tankBox = tank->object().GetComponent<platform::BoxCollider>();
  const auto* botBox = bot->object().GetComponent<platform::BoxCollider>();
  float inWall = 0.f, inTank = 0.f, nearest = 100.f;
  double gaveUpAt = -1.0;
  const double start = field.world.time();
  while (field.world.time() - start < 6.0) {
    field.world.RunFrame(OfflineField::kFrame);
    inWall = std::max({inWall, DeepestInWalls(*tankBox, walls), DeepestInWalls(*botBox, walls)});
    if (gaveUpAt >= 0.0) continue;
    inTank = std::max(inTank, Penetration(FlatBoxOf(*botBox), FlatBoxOf(*tankBox)));
    nearest = std::min(nearest, FlatDistance(bot->object().position(), tank->object().position()));
    if (bot->targetPoint != behind) gaveUpAt = field.world.time() - start;
  }
  EXPECT_LT(nearest, 1.7f + 1.5f + 0.3f) << "the bot reached the tank";
  EXPECT_LT(inTank, 0.1f) << "the bot drove into the tank";
  EXPECT_LT(inWall, 0.03f) << "a tank went into a wall";
  EXPECT_GT(gaveUpAt, 2.0) << "it pushed for a while first";
  EXPECT_LT(gaveUpAt, 5.0) << "then chose another destination";
}

TEST(PlayerBot, AimsTheTurretByYawAndFiresNoFasterThanTheFireDelay) {
  OfflineField field;
  field.StartOffline(0);
  PlayerBot* bot = field.AddBot(0, kHere);
  bot->skill = BotSkill{0.f, 0.f, 0.f, true};  // the driver's own aim, no skill's slack
  Player* enemy = field.AddTarget(1, kHere + Vec3(6.f, 0.f, 0.f));  // due east: yaw 90
  enemy->SetShield(1000);  // every hit takes one shield hit: the hits count the shots
  std::vector<double> hits;
  int32_t shield = enemy->shield;
  while (field.world.time() < 5.0) {
    field.world.RunFrame(OfflineField::kFrame);
    if (enemy->shield < shield) {
      for (int32_t n = enemy->shield; n < shield; ++n) hits.push_back(field.world.time());
      shield = enemy->shield;
    }
  }
  const Vec3 turret = platform::EulerAngles(bot->turret->rotation());
  EXPECT_NEAR(turret.y, 90.f, 1.f);
  EXPECT_NEAR(std::fmod(turret.x + 180.f, 360.f), 180.f, 0.01f);  // yaw only: no pitch...
  EXPECT_NEAR(std::fmod(turret.z + 180.f, 360.f), 180.f, 0.01f);  // ...and no roll
  ASSERT_GE(hits.size(), 4u);
  for (size_t i = 1; i < hits.size(); ++i) {
    EXPECT_GE(hits[i] - hits[i - 1], bot->fireRate - 0.021) << i;
  }
}

TEST(PlayerBot, DiesAndComesBackAndOnlyTheLocalPlayersKillsCount) {
  struct Case {
    const char* killer;
    int counted;
  };
  for (const Case& c : {Case{"local player", 1}, Case{"another bot", 0}, Case{"nobody", 0}}) {
    SCOPED_TRACE(c.killer);
    OfflineField field;
    field.StartOffline(0);
    PlayerBot* bot = field.AddBot(1, kHere, /*roam=*/true);
    PlayerBot* other = field.AddBot(0, kHere + Vec3(0.f, 0.f, 8.f));
    platform::Text* kills = field.gm()->ui->killCounter[0];
    const std::string before = kills->text;
    const std::string killer = c.killer;
    const platform::NetObjectId killerId = killer == "local player" ? field.gm()->localPlayer->netId()
                                           : killer == "another bot" ? other->netId()
                                                                     : 0;
    bot->SendRpcRespawn(static_cast<int16_t>(killerId));
    field.Run(0.1);
    EXPECT_TRUE(bot->isDead);
    EXPECT_FALSE(bot->object().GetComponent<platform::Collider>()->enabled());
    EXPECT_FALSE(bot->turret->activeSelf());
    EXPECT_EQ(std::stoi(kills->text.empty() ? "0" : kills->text) -
                  std::stoi(before.empty() ? "0" : before), c.counted);

    field.Run(field.gm()->respawnTime + 0.1);
    EXPECT_FALSE(bot->isDead);
    EXPECT_TRUE(bot->object().GetComponent<platform::Collider>()->enabled());
    EXPECT_TRUE(bot->turret->activeSelf());
    EXPECT_FALSE(bot->agent->isStopped());
    const auto* spawn = field.gm()->teams[1].spawn;
    EXPECT_LT(FlatDistance(bot->object().position(), spawn->position()), 12.f);  // back with its team
  }
}

TEST(PlayerBot, StopsForGoodAtGameOver) {
  OfflineField field;
  field.StartOffline(6, /*maxScore=*/2);
  for (int i = 0; i < 60 * 300 && !field.gm()->IsGameOver(); ++i) field.world.RunFrame(OfflineField::kFrame);
  ASSERT_TRUE(field.gm()->IsGameOver());
  field.Run(0.1);
  std::vector<Vec3> where;
  std::vector<double> nextFire;
  for (PlayerBot* bot : field.Bots()) {
    EXPECT_TRUE(bot->stoppedForGood());
    where.push_back(bot->object().position());
    nextFire.push_back(bot->nextFire);
  }
  field.Run(3.0);
  const std::vector<PlayerBot*> bots = field.Bots();
  for (size_t i = 0; i < bots.size(); ++i) {
    // Tanks left pressed together may still settle apart by centimetres; one that drove on
    // would be metres away.
    EXPECT_LT(glm::distance(bots[i]->object().position(), where[i]), 0.25f) << bots[i]->myName;
    EXPECT_EQ(bots[i]->nextFire, nextFire[i]) << bots[i]->myName << " fired after the end";
  }
}

// A bot's copy on a client is drawn where the host's poses put it, even off the mesh (a late or
// lost pose, a body in mid-air): nothing on the client drags it back or complains about it.
TEST(PlayerBot, ACopyOnAClientFollowsItsPosesOnly) {
  OfflineField field;
  ASSERT_TRUE(field.world.LoadScene("TDM_Canyon"));
  field.Run(0.1);
  const platform::Template* tmpl = field.world.content().FindTemplate("TankLightBot");
  ASSERT_NE(tmpl, nullptr);
  platform::Object* copy = field.world.Instantiate(*tmpl, kHere, platform::IdentityRotation());
  field.Run(0.1);
  platform::LogCapture log;
  for (const Vec3 pose : {kHere + Vec3(1.f, 0.f, 0.f), Vec3(-60.f, 0.2f, -60.f), kHere}) {
    copy->SetPosition(pose);
    field.world.RunFrame(OfflineField::kFrame);
    EXPECT_LT(FlatDistance(copy->position(), pose), 0.05f) << pose.x << ", " << pose.z;
  }
  EXPECT_FALSE(log.Contains(platform::LogLevel::Error, "navigation")) << "the copy's agent chased a pose";
}

}  // namespace
}  // namespace tanks::testing
