// A real match over ENet on 127.0.0.1 with the shipped battlefield: a host that plays and two
// clients. One client's tank shoots another to death; every device sees the kill, the
// respawn and the score, and once a team reaches the maximum score every device sees the
// game end.
#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

using namespace platform;

class Match : public EnetMatch {
 protected:
  void SetUp() override { StartMatch(/*hostPlays=*/true, {{"Ann", 1}, {"Bob", 0}}); }
};

TEST_F(Match, ShotToDeathScoresRespawnsAndEndsTheMatch) {
  Device& ann = *clients[0];
  Device& bob = *clients[1];
  // Admission: the emptiest team, lowest index first: Host RED, Ann BLUE, Bob RED.
  EXPECT_EQ(host->Tank("Host")->teamIndex, 0);
  EXPECT_EQ(host->Tank("Ann")->teamIndex, 1);
  EXPECT_EQ(host->Tank("Bob")->teamIndex, 0);
  EXPECT_TRUE(Pump([&] { return bob.gm()->size.size() == 2 && bob.gm()->size[0] == 2 && bob.gm()->size[1] == 1; }));

  // Ann faces Bob five units away and holds the fire stick forward.
  Place(ann, Vec3(0, 0, 0), 0.f);
  Place(bob, Vec3(0, 0, 5), 180.f);
  UIJoystick* fire = ann.gm()->ui->controls[1];
  fire->SetScriptedInput(Vec2(0.f, 1.f));

  // Bob's light tank (7 hit points) dies to the third 3-point shot.
  ASSERT_TRUE(Pump([&] { return !host->Tank("Bob")->object().activeSelf(); })) << "Bob never died";
  fire->ClearScriptedInput();
  EXPECT_EQ(host->gm()->score[1], 1) << "the kill scores for Ann's team";
  ASSERT_TRUE(Pump([&] {
    for (Device* d : All()) {
      if (d->Tank("Bob")->object().activeSelf() || d->gm()->score[1] != 1) return false;
    }
    return true;
  })) << "every device sees Bob dead and the score";
  EXPECT_EQ(ann.gm()->ui->killCounter[0]->text, "1") << "Ann's kill counter";
  EXPECT_EQ(bob.gm()->ui->killCounter[1]->text, "1") << "Bob's death counter";
  EXPECT_NE(bob.gm()->ui->deathText->text.find("Ann"), std::string::npos) << "named the killer";
  EXPECT_EQ(host->Tank("Bob")->health, host->Tank("Bob")->maxHealth) << "health is back for the next life";
  // Once the last shots are gone, every device holds the same replicated state.
  Pump([] { return false; }, 120);
  const uint64_t hostState = NetworkSystem::Of(host->world).StateHash(true);
  for (auto& c : clients) EXPECT_EQ(NetworkSystem::Of(c->world).StateHash(false), hostState) << "desync";

  // After the countdown Bob is back on every device, at his team's spawn.
  ASSERT_TRUE(Pump([&] {
    for (Device* d : All()) {
      if (!d->Tank("Bob")->object().activeSelf()) return false;
    }
    return true;
  }, 60 * 8)) << "Bob never respawned";
  EXPECT_TRUE(bob.gm()->ui->deathText->text.empty());
  const Vec3 spawn = bob.Tank("Bob")->object().position();
  EXPECT_NEAR(spawn.x, -15.f, 3.1f);
  EXPECT_NEAR(spawn.z, -15.f, 3.1f);

  // One more kill ends the match at this maximum score: no respawn, and the end everywhere.
  host->gm()->maxScore = 2;
  Place(bob, Vec3(0, 0, 5), 180.f);
  fire->SetScriptedInput(Vec2(0.f, 1.f));
  ASSERT_TRUE(Pump([&] {
    for (Device* d : All()) {
      if (!d->gm()->gameOverShown()) return false;
    }
    return true;
  })) << "not every device saw the game end";
  EXPECT_EQ(host->gm()->score[1], 2);
  EXPECT_TRUE(host->Tank("Bob")->object().activeSelf()) << "the last victim is not respawned";
  for (Device* d : All()) {
    EXPECT_FALSE(d->Mine()->enabled()) << "game over disables the local tank";
    EXPECT_EQ(d->gm()->lastReward(), d->gm()->score[0] * 5);
    EXPECT_NE(d->gm()->ui->gameOverText->text.find("BLUE"), std::string::npos);
  }
}

}  // namespace
}  // namespace tanks::testing
