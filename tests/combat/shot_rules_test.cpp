// The host's shot checks alone, without a world: where a named muzzle may be, and how fast
// shots may come.
#include <gtest/gtest.h>

#include <vector>

#include "combat/shot_rules.h"

namespace tanks {
namespace {

using platform::Vec3;

TEST(ShotRules, TheMuzzleMustBeOnTheTurretsCircleNowOrWhereTheHullLatelyStood) {
  const Vec3 pivot(0, 1, 0), hull(0, 0, 0);
  const float reach = 2.f;
  const std::vector<Vec3> trail = {Vec3(-10, 0, 0), Vec3(-5, 0, 0)};  // the hull drove along +x
  struct Case {
    const char* what;
    Vec3 target;
    bool possible;
  };
  for (const Case& c : {Case{"on the circle, any heading", Vec3(0, 1, 2), true},
                        Case{"a just-swung turret, within the offset", Vec3(-2, 1, 2.f), true},
                        Case{"the pivot's height does not matter", Vec3(2, 7, 0), true},
                        Case{"well off the circle", Vec3(9, 1, 0), false},
                        Case{"from where the hull stood before a resend", Vec3(-12, 1, 0), true},
                        Case{"from where it never stood", Vec3(0, 1, -20), false}}) {
    EXPECT_EQ(MuzzleWhereTheTankWas(c.target, pivot, reach, hull, trail), c.possible) << c.what;
  }
  EXPECT_FALSE(MuzzleWhereTheTankWas(Vec3(-12, 1, 0), pivot, reach, hull, {})) << "no trail, no resend allowance";
  EXPECT_TRUE(MuzzleAboutTheSpawnArea(Vec3(14, 0, 0), Vec3(-10, 0, -10), Vec3(10, 0, 10), reach));
  EXPECT_FALSE(MuzzleAboutTheSpawnArea(Vec3(16, 0, 0), Vec3(-10, 0, -10), Vec3(10, 0, 10), reach));
}

TEST(ShotRules, ShotsComeAtTheFireRateWithRoomForABurstHeldBackOnTheWay) {
  ShotCredit credit;  // two shots in hand at the start
  const double rate = 0.5;
  struct Step {
    double at;
    bool allowed;
  };
  const Step steps[] = {{0.0, true},  {0.0, true},   {0.0, false},  // the two in hand, then none
                        {0.5, true},  {0.6, false},                 // one per fire rate
                        {10.0, true}, {10.0, true}, {10.0, true}, {10.0, false}};  // a long pause holds at most three
  for (const Step& s : steps) EXPECT_EQ(credit.TakeShot(s.at, rate), s.allowed) << "at " << s.at;
}

}  // namespace
}  // namespace tanks
