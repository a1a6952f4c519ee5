// The end of a capture-the-flag match that RED wins above 20 points, on a host that plays:
// the final kill ends it once, the score stays as played, and nothing scores afterwards.
#include "tests/pickups/objectives_fixture.h"

namespace tanks::testing {
namespace {

using namespace platform;

TEST(GameOver, AWinAboveTheRewardCapEndsTheMatchOnceAndForGood) {
  Field f;  // capture the flag, maxScore 30
  Player* red = f.AddTank("Red", 0, Vec3(-5, 0, -5));
  Player* blue = f.AddTank("Blue", 1, Vec3(5, 0, -5));
  Player* blue2 = f.AddTank("Blue2", 1, Vec3(8, 0, -5));
  f.gm->score.Set(0, 29);
  f.gm->score.Set(1, 28);
  f.Kill(*blue, *red);
  f.Run(0.1);
  ASSERT_TRUE(f.gm->gameOverShown()) << "RED's 30th point ends the match";
  EXPECT_EQ(f.gm->score.items(), (std::vector<int32_t>{30, 28})) << "the host's score is not capped";
  EXPECT_TRUE(f.gm->IsGameOver());
  EXPECT_EQ(f.gm->lastReward(), 100);

  // BLUE's kills after the end score nothing and end nothing a second time.
  for (int i = 0; i < 3; ++i) {
    f.Kill(*red, *blue2);
    f.Run(0.5);
  }
  EXPECT_EQ(f.gm->score.items(), (std::vector<int32_t>{30, 28}));
  EXPECT_TRUE(f.gm->IsGameOver());
  f.Run(6.0);
  EXPECT_TRUE(f.gm->IsGameOver()) << "still over after the game-over screen";
}

}  // namespace
}  // namespace tanks::testing
