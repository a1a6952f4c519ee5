// What a dedicated server tells its pose relay about each player: where the player looks
// (its tank, or its killer while it is dead, and the ground ahead of it along the camera's
// heading), and which tanks go at every tick whatever their distance (one whose turret aims
// at the player's tank within shot range).
#include "net/tank_interest.h"

#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

using namespace platform;

TEST_F(EnetMatch, PlayersLookFromTheirTankAndSeeEveryTurretAimedAtThem) {
  StartMatch(/*hostPlays=*/false, {{"Ann", 1}, {"Bob", 0}});
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  TankInterest interest(host->world);  // stands in for the manager's own while it lives
  const ConnectionId annConn = host->Tank("Ann")->connectionToClient();
  Player& bobOnHost = *host->Tank("Bob");
  const NetworkIdentity& bobId = *bobOnHost.object().GetComponent<NetworkIdentity>();

  const Vec3 annAt(-14.f, 0.f, 0.f);  // clear of the battlefield's walls, as Bob's places are
  Place(ann, annAt, 0.f);
  struct Case {
    const char* what;
    Vec3 bobAt;
    int32_t turret;  // world yaw, degrees
    float importance;
  };
  const Case cases[] = {
      {"aims straight at her", {-14.f, 0.f, 6.f}, 180, 1.f},
      {"aims just past her side, close by", {-14.f, 0.f, 3.f}, 150, 1.f},
      {"aims away", {-14.f, 0.f, 6.f}, 90, 0.f},
      {"aims at her from the side", {-6.f, 0.f, 0.f}, 270, 1.f},
      {"aims at her from beyond shot range", {16.f, 0.f, 16.f}, 242, 0.f},
  };
  for (const Case& c : cases) {
    Place(bob, c.bobAt, 0.f);
    bobOnHost.SetTurretRotation(c.turret);
    interest.BeginTick();
    PoseFocus focus;
    ASSERT_TRUE(interest.Focus(annConn, focus)) << c.what;
    EXPECT_LT(glm::distance(focus.point, annAt), 0.1f) << c.what;
    EXPECT_EQ(interest.Importance(annConn, bobId), c.importance) << c.what;
  }
  // The battlefields' cameras look along +Z: the view lies ahead of the tank that way (once
  // its first seconds, spent looking at its spawn, are over).
  ASSERT_TRUE(Pump([&] { return !host->Tank("Ann")->spawnProtected(); }));
  PoseFocus focus;
  interest.BeginTick();
  ASSERT_TRUE(interest.Focus(annConn, focus));
  EXPECT_NEAR(focus.viewCenter.z - focus.point.z, TankInterest::kViewAhead, 0.01f);
  EXPECT_GT(focus.viewRadius, 0.f);

  // Dead, Ann watches her killer: she looks from Bob's tank, and nothing aims at a dead tank.
  Place(bob, Vec3(-14.f, 0.f, 6.f), 0.f);
  bobOnHost.SetTurretRotation(180);
  host->Tank("Ann")->SendRpcRespawn(static_cast<int16_t>(bobId.netId()));  // Bob killed her
  ASSERT_TRUE(Pump([&] { return !host->Tank("Ann")->alive() && !ann.Mine()->alive(); }));
  interest.BeginTick();
  ASSERT_TRUE(interest.Focus(annConn, focus));
  EXPECT_LT(glm::distance(focus.point, bobOnHost.object().position()), 0.01f);
  // ... and sees the ground where she will pick her spawn point: her team's spawn area.
  const Object* spawn = host->gm()->teams.at(static_cast<size_t>(host->Tank("Ann")->teamIndex)).spawn;
  EXPECT_LT(glm::distance(focus.viewCenter, spawn->position()), 0.01f);
  EXPECT_EQ(focus.viewRadius, TankInterest::kSpawnViewRadius);
  EXPECT_EQ(interest.Importance(annConn, bobId), 0.f);
}

}  // namespace
}  // namespace tanks::testing
