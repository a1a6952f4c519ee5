// Team flags and capture zones on the host: taking, carrying, dropping, returning, going home
// by itself, capturing, and the end of the match.
#include "tests/pickups/objectives_fixture.h"

namespace tanks::testing {
namespace {

using namespace platform;

// Plays the flag rules on a host by calling touches, zone entries and kills directly through
// Field, then moving time on where a timer or call has to run. Outcomes are read from the flag's
// carrier and parent, from the spawner that owns the flag, and from the game manager's scores and
// buffered flag states. Red is team 0 and blue is team 1. Times are absolute within a test, so the
// moment of a drop or capture decides when the flag is due back.
constexpr float kEps = 1e-4f;

class Flags : public ::testing::Test {
 protected:
  void SetUp() override {
    red = f.AddTank("Red", 0, Vec3(-5, 0, -10));
    blue = f.AddTank("Blue", 1, Vec3(5, 0, -10));
    redFlag = f.Flag("RedFlagSpawner");
    blueFlag = f.Flag("BlueFlagSpawner");
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both flags
    // without checking them.
    ASSERT_NE(redFlag, nullptr);
    ASSERT_NE(blueFlag, nullptr);
    redHome = f.Spawner("RedFlagSpawner")->object().position();
  }
  // Checks both halves of carrying: the id that is networked and the parent that makes the flag
  // move with the tank.
  bool Carried(CollectibleTeam* flag, Player* by) {
    return flag->carrierId == by->netId() && flag->object().parent() == &by->object();
  }
  // Holds for a flag at home as well as a dropped one; only the position passed in tells them
  // apart.
  bool Lying(CollectibleTeam* flag, const Vec3& at) {
    return flag->carrierId == 0 && glm::distance(flag->object().position(), at) < kEps;
  }

  Field f;
  Player* red = nullptr;
  Player* blue = nullptr;
  // Fetched once in SetUp. A capture makes the spawner let go of its flag, so the next one has to
  // be fetched again through f.Flag.
  CollectibleTeam* redFlag = nullptr;
  CollectibleTeam* blueFlag = nullptr;
  Vec3 redHome{0.f};
};

TEST_F(Flags, EnemyTakesTheFlagWhichRidesAboveAndTurnsWithIt) {
  Field::Touch(*redFlag, *red);
  EXPECT_TRUE(Lying(redFlag, redHome)) << "its own team leaves it at home";
  EXPECT_EQ(f.gm->collects.size(), 0u);

  Field::Touch(*redFlag, *blue);
  ASSERT_TRUE(Carried(redFlag, blue));
  EXPECT_EQ(f.FlagColor(redFlag), kRed) << "a carried flag still shows whose it is";
  ASSERT_EQ(f.gm->collects.size(), 1u);
  EXPECT_EQ(f.gm->collects[0], (CollectibleState{redFlag->netId(), blue->netId(), redHome}));

  blue->object().SetPositionAndRotation(Vec3(3, 0, -4), Euler(0, 90, 0));
  EXPECT_LT(glm::distance(redFlag->object().position(), Vec3(3, 2, -4)), kEps) << "two units above";
  EXPECT_LT(glm::length(redFlag->object().forward() - Vec3(1, 0, 0)), kEps) << "turned with the carrier";

  Field::Touch(*redFlag, *red);
  EXPECT_TRUE(Carried(redFlag, blue)) << "a carried flag cannot be taken or returned";
}

TEST_F(Flags, CarrierDeathDropsTheFlagWhereItWasAndATeamMateSendsItHome) {
  Field::Touch(*redFlag, *blue);
  blue->object().SetPosition(Vec3(2, 0, -6));
  f.Kill(*blue, *red);
  f.Run(0.05);
  EXPECT_FALSE(blue->object().activeSelf());
  EXPECT_TRUE(Lying(redFlag, Vec3(2, 0, -6))) << "dropped where the carrier died";
  EXPECT_EQ(f.FlagColor(redFlag), kRed) << "a lying flag shows its own team";
  EXPECT_EQ(f.gm->collects[0], (CollectibleState{redFlag->netId(), 0, Vec3(2, 0, -6)}));

  Field::Touch(*redFlag, *red);
  EXPECT_TRUE(Lying(redFlag, redHome)) << "a team mate's touch returns it";
  // Still entry 0: the return updates the flag's existing state.
  EXPECT_EQ(f.gm->collects[0].pos, redHome);
  EXPECT_EQ(f.FlagColor(redFlag), kRed);

  // A flag of no team takes the base colour when it lies.
  redFlag->teamIndex = -1;
  redFlag->baseMaterial = Color(0.5f, 0.5f, 0.5f, 1.f);
  f.Spawner("RedFlagSpawner")->Drop(Vec3(0, 0, -3));
  EXPECT_EQ(f.FlagColor(redFlag), redFlag->baseMaterial);
  // Paints the flag in another colour first, so the next check proves that Return itself repaints
  // it.
  redFlag->Colorize(1);
  f.Spawner("RedFlagSpawner")->Return();
  EXPECT_EQ(f.FlagColor(redFlag), redFlag->baseMaterial);
}

TEST_F(Flags, DroppedFlagGoesHomeRespawnTimeAfterItsLastDrop) {
  // respawnTime 30: dropped at 50 and taken again at 60, it does not jump home at 80; dropped
  // again at 85, it goes home at 115.
  f.RunUntil(49.0);
  Field::Touch(*redFlag, *blue);
  f.RunUntil(50.0);
  // Moved before the kill, because the flag drops at the tank's position at that moment.
  blue->object().SetPosition(Vec3(0, 0, -6));
  f.Kill(*blue, *red);
  ASSERT_TRUE(Lying(redFlag, Vec3(0, 0, -6)));
  f.RunUntil(60.0);
  blue->SendRpcRespawn(0);
  f.Run(0.05);
  blue->object().SetPosition(Vec3(0, 0, -6));
  Field::Touch(*redFlag, *blue);
  ASSERT_TRUE(Carried(redFlag, blue));
  // Past 50 + 30 = 80, when the first drop's timer would have sent the flag home.
  f.RunUntil(80.5);
  EXPECT_TRUE(Carried(redFlag, blue)) << "the pickup cancelled the return home";
  f.RunUntil(85.0);
  blue->object().SetPosition(Vec3(1, 0, -7));
  f.Kill(*blue, *red);
  // Checked just before and just after 85 + 30 = 115.
  f.RunUntil(114.8);
  EXPECT_TRUE(Lying(redFlag, Vec3(1, 0, -7)));
  f.RunUntil(115.2);
  EXPECT_TRUE(Lying(redFlag, redHome)) << "home respawnTime after the last drop";
  EXPECT_EQ(f.gm->collects[0], (CollectibleState{redFlag->netId(), 0, redHome}));

  // Without respawn a dropped flag stays where it fell.
  f.Spawner("RedFlagSpawner")->respawn = false;
  f.Spawner("RedFlagSpawner")->Drop(Vec3(0, 0, -3));
  // Longer than the 30 second respawnTime, so a timer started by this drop would have fired.
  f.Run(40.0);
  EXPECT_TRUE(Lying(redFlag, Vec3(0, 0, -3)));
}

TEST_F(Flags, CaptureScoresOnlyWithTheZonesOwnFlagHome) {
  CollectibleZone* blueZone = f.Zone("BlueZone");
  ObjectSpawner* redSpawner = f.Spawner("RedFlagSpawner");
  Field::Touch(*redFlag, *blue);

  // The blue flag carried by a red tank, then lying dropped: no capture either time.
  Field::Touch(*blueFlag, *red);
  Field::Enter(*blueZone, *blue);
  f.Spawner("BlueFlagSpawner")->Drop(Vec3(8, 0, -2));
  Field::Enter(*blueZone, *blue);
  EXPECT_EQ(f.gm->score[1], 0);
  EXPECT_TRUE(Carried(redFlag, blue)) << "the carrier keeps the flag";
  Field::Enter(*f.Zone("RedZone"), *blue);
  EXPECT_EQ(f.gm->score[0], 0) << "the flag's own zone never scores for it";

  f.Spawner("BlueFlagSpawner")->Return();
  // Fixes the capture at 20, which puts the new flag at 20 + 30 = 50, between the two checks
  // below.
  f.RunUntil(20.0);
  Object* captured = &redFlag->object();
  // Saved before the capture, which takes the flag off the network; the later lookups need the old
  // id.
  const uint32_t capturedId = redFlag->netId();
  Field::Enter(*blueZone, *blue);
  EXPECT_EQ(f.gm->score[1], 10) << "a capture is worth 10 in CTF";
  EXPECT_EQ(f.gm->collects[0], (CollectibleState{capturedId, 0, redHome})) << "recorded as home";
  EXPECT_FALSE(captured->activeInHierarchy()) << "then taken off the field";
  EXPECT_EQ(captured->parent(), f.world.FindByName("Pools")->Find("PoolFlagRed")) << "resting in its pool";
  EXPECT_EQ(redSpawner->obj(), nullptr);
  EXPECT_EQ(f.net().FindServerObject(capturedId), nullptr);

  f.RunUntil(49.8);
  EXPECT_EQ(f.Flag("RedFlagSpawner"), nullptr);
  f.RunUntil(50.2);
  CollectibleTeam* back = f.Flag("RedFlagSpawner");
  ASSERT_NE(back, nullptr) << "back respawnTime after the capture";
  EXPECT_TRUE(Lying(back, redHome));
  EXPECT_EQ(f.FlagColor(back), kRed);
}

// Places travel quantised, and a host may take a match over from a client's copies: a flag a
// few millimetres from its spawner is at home for the zone and for the buffered states, while
// one a hand's width away lies in the field.
TEST_F(Flags, HomeIsASmallNeighbourhoodNotABitExactPlace) {
  struct Case {
    Vec3 offset;
    bool home;
  };
  const Case cases[] = {{{0.0035f, 0.f, -0.0035f}, true}, {{0.f, 0.004f, 0.f}, true}, {{0.1f, 0.f, 0.f}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset.x + c.offset.y + c.offset.z);
    const int index = f.gm->AddBufferedCollectible(redFlag->netId(), redHome + c.offset, 0);
    f.gm->OnCollectibleStateChanged(SyncListOp::Set, index);
    EXPECT_EQ(redFlag->AtHome(), c.home);
    EXPECT_EQ(f.Zone("RedZone")->OwnFlagAtHome(), c.home);
    if (c.home) {
      EXPECT_EQ(redFlag->object().position(), redHome) << "applied as a return: exactly home";
    }
    Field::Touch(*blueFlag, *red);
    const int32_t before = f.gm->score[0];
    red->object().SetPosition(Vec3(-15, 0, 8));
    Field::Enter(*f.Zone("RedZone"), *red);
    EXPECT_EQ(f.gm->score[0], before + (c.home ? 10 : 0));
    f.Spawner("RedFlagSpawner")->Return();
    f.Run(0.1);
    blueFlag = f.Flag("BlueFlagSpawner");
    if (!blueFlag) {
      f.RunUntil(f.world.time() + 31.0);  // a captured flag comes back after respawnTime
      blueFlag = f.Flag("BlueFlagSpawner");
    } else {
      f.gm->DropCarriedCollectibles(red->object());
      f.Spawner("BlueFlagSpawner")->Return();
    }
    ASSERT_NE(blueFlag, nullptr);
    red->object().SetPosition(Vec3(-5, 0, -10));
    f.Run(0.1);
  }
}

TEST_F(Flags, CaptureReachingMaxScoreEndsTheMatchAndZonesThenIgnoreCarriers) {
  // One capture is worth 10, so the first one reaches the limit.
  f.gm->maxScore = 10;
  Field::Touch(*redFlag, *blue);
  Field::Enter(*f.Zone("BlueZone"), *blue);
  EXPECT_EQ(f.gm->score[1], 10);
  EXPECT_TRUE(f.gm->IsGameOver());
  EXPECT_TRUE(Carried(redFlag, blue)) << "the winning flag is not returned";
  f.Run(0.1);
  EXPECT_TRUE(f.gm->gameOverShown()) << "the game-over call reached this device";

  // The flag is still carried and blue's own flag is home, so only the ended match stops a second
  // 10 points.
  Field::Enter(*f.Zone("BlueZone"), *blue);
  EXPECT_EQ(f.gm->score[1], 10) << "no capture after the match ended";
}


TEST_F(Flags, AnIdUsedAgainDoesNotInheritAnOldFlagState) {
  // Network ids are handed out again, buffered states are never removed: the entry a captured
  // flag leaves must not move whatever later gets its id (a late joiner applies every entry).
  f.net().settings().idReuseDelay = 0.0;
  Field::Touch(*redFlag, *blue);
  const uint32_t freed = redFlag->netId();
  Field::Enter(*f.Zone("BlueZone"), *blue);
  ASSERT_EQ(f.gm->score[1], 10);
  red->SetHealth(1);
  // Using the power-up makes its spawner bring out a new one, which is the object that takes over
  // the freed id.
  Field::Touch(*f.Current("HealthSpawner"), *red);
  f.Run(10.2);
  Collectible* health = f.Current("HealthSpawner");
  ASSERT_NE(health, nullptr);
  // The test rests on this clash of ids; without it the position check below would prove nothing.
  ASSERT_EQ(health->netId(), freed) << "the new power-up got the captured flag's id";
  // Replays each buffered state by hand. The captured flag's entry holds this id and the red
  // flag's home, so applying it to the power-up would move it there.
  for (size_t i = 0; i < f.gm->collects.size(); ++i) f.gm->OnCollectibleStateChanged(SyncListOp::Set, static_cast<int>(i));
  EXPECT_TRUE(PositionsEqual(health->object().position(), f.Spawner("HealthSpawner")->object().position()));
}

TEST(DedicatedHost, WinningCaptureStillEndsTheMatch) {
  // A host that does not play has no tank of its own to send the game-over call from.
  Field f(Field::Host::Dedicated);
  // A single tank is enough: nobody touches the blue flag, so it is home and blue's first zone
  // entry captures.
  Player* blue = f.AddTank("Blue", 1, Vec3(5, 0, -10));
  f.gm->maxScore = 10;
  Field::Touch(*f.Flag("RedFlagSpawner"), *blue);
  ASSERT_NE(f.Flag("RedFlagSpawner")->carrierId, 0u) << "the flag works without a local client";
  Field::Enter(*f.Zone("BlueZone"), *blue);
  f.Run(0.1);
  EXPECT_TRUE(f.gm->IsGameOver());
  EXPECT_TRUE(f.gm->gameOverShown()) << "the game-over call ran";
}

}  // namespace
}  // namespace tanks::testing
