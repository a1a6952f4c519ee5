// Simulation behaviour of PhysicsWorld: trigger and contact events, driving bodies into
// walls and each other, type switches, disabling, layers, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/physics.h"
#include "tests/physics/bodies.h"

namespace {

using namespace platform;
using namespace physics_test;

// Counts one direction of a pair: when both bodies are triggers, each has its own event. The list
// covers the latest step only, so call this after each Step or entries are missed.
int CountEntries(const PhysicsWorld& world, BodyId trigger, BodyId other) {
  int n = 0;
  for (const TriggerEvent& e : world.TriggerEnters()) {
    if (e.trigger == trigger && e.other == other) ++n;
  }
  return n;
}

// --- Triggers ----------------------------------------------------------------------------

struct TriggerPass {
  const char* name;
  bool moverIsTrigger;  // a flying trigger (projectile) through a solid, or the reverse
};

// Runs the same flight with the trigger flag on the resting body and then on the moving one; the
// counts must agree.
class TriggerPassTest : public testing::TestWithParam<TriggerPass> {};

TEST_P(TriggerPassTest, EachEntryIsReportedOnceAndAgainAfterLeaving) {
  PhysicsWorld world(NoGravity());
  BodyDesc zoneDesc = StaticBox({0, 0, 0}, {1, 1, 1});
  BodyDesc moverDesc = Ball({-4, 0, 0}, 0.25f);
  (GetParam().moverIsTrigger ? moverDesc : zoneDesc).trigger = true;
  const BodyId zone = world.CreateBody(zoneDesc);
  const BodyId mover = world.CreateBody(moverDesc);
  const BodyId trigger = GetParam().moverIsTrigger ? mover : zone;
  const BodyId other = GetParam().moverIsTrigger ? zone : mover;

  // 0.1 units per step: the mover spends about 25 steps inside on each pass.
  const auto pass = [&](float velocityX) {
    // 80 steps of 0.1 are 8 units, so a pass goes from x = -4 to about 4, clear of the zone on
    // both sides, and the next one starts outside again.
    world.SetLinearVelocity(mover, {velocityX, 0, 0});
    int entries = 0;
    for (int i = 0; i < 80; ++i) {
      world.Step(kDt);
      // Summing over each step catches repeats: an event on each step inside would give about 25
      // and not 1.
      entries += CountEntries(world, trigger, other);
    }
    return entries;
  };
  EXPECT_EQ(pass(5.0f), 1);
  EXPECT_GT(world.GetPosition(mover).x, 2.0f);
  EXPECT_EQ(pass(-5.0f), 1) << "re-entry after leaving is a new entry";
  EXPECT_EQ(world.GetPosition(zone), glm::vec3(0.0f)) << "a trigger pair never pushes";
}

INSTANTIATE_TEST_SUITE_P(Physics, TriggerPassTest,
                         testing::Values(TriggerPass{"BodyThroughStaticTrigger", false},
                                         TriggerPass{"TriggerThroughStaticBody", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PhysicsTriggers, EventsOfOneStepAreSortedByTriggerThenOther) {
  PhysicsWorld world(NoGravity());
  // Interleaved creation so id order differs from "zones first" order.
  const BodyId ball1 = world.CreateBody(Ball({0, 10, 0}, 0.2f));
  const BodyId zoneA = world.CreateBody(TriggerBox({0, 0, 0}, {1, 1, 1}));
  const BodyId ball2 = world.CreateBody(Ball({0, 10, 5}, 0.2f));
  const BodyId zoneB = world.CreateBody(TriggerBox({0, 0, 0}, {1.5f, 1, 1}));
  BodyDesc flyingTrigger = Ball({0, 10, 10}, 0.2f);
  flyingTrigger.trigger = true;
  const BodyId ball3 = world.CreateBody(flyingTrigger);
  // A step with the balls far away sets the starting state, so the events of the next step come
  // from the placements alone. The two static zones overlap each other already and must report
  // nothing.
  world.Step(kDt);
  ASSERT_TRUE(world.TriggerEnters().empty());

  // Placed in the order ball3, ball1, ball2, so events listed in the order of the moves would not
  // match the expected list.
  world.SetPose(ball3, {-0.6f, 0, 0}, {1, 0, 0, 0});
  world.SetPose(ball1, {0.6f, 0, 0}, {1, 0, 0, 0});
  world.SetPose(ball2, {0, 0, 0}, {1, 0, 0, 0});
  world.Step(kDt);

  // Three balls in two zones give six events. ball3 is a trigger itself, so its two pairs are
  // reported again from its side, which makes eight. Ids rise as ball1, zoneA, ball2, zoneB,
  // ball3, hence zoneA's events first and ball3's last.
  const std::vector<std::pair<BodyId, BodyId>> expected = {
      {zoneA, ball1}, {zoneA, ball2}, {zoneA, ball3}, {zoneB, ball1},
      {zoneB, ball2}, {zoneB, ball3}, {ball3, zoneA}, {ball3, zoneB}};
  std::vector<std::pair<BodyId, BodyId>> got;
  for (const TriggerEvent& e : world.TriggerEnters()) got.emplace_back(e.trigger, e.other);
  EXPECT_EQ(got, expected);
  // The balls stand at x = -0.6, 0 and 0.6 with radius 0.2, which leaves gaps of 0.2 between them.
  EXPECT_TRUE(world.ContactBegins().empty()) << "balls are apart and zones never touch";
}

// --- Solid contacts ----------------------------------------------------------------------

class ContactOrderTest : public testing::TestWithParam<bool> {};

TEST_P(ContactOrderTest, ProjectileHittingWallBeginsOnceWithNormalFromBToA) {
  PhysicsWorld world(NoGravity());
  const bool wallFirst = GetParam();
  BodyId wall, shell;
  const BodyDesc wallDesc = StaticBox({0, 0, 5}, {3, 1, 0.5f});  // face at z = 4.5
  BodyDesc shellDesc = Ball({0, 0, 0}, 0.2f);
  // Creation order decides which id is lower and so which body becomes `a`; running both orders
  // checks that the normal flips along with it.
  if (wallFirst) {
    wall = world.CreateBody(wallDesc);
    shell = world.CreateBody(shellDesc);
  } else {
    shell = world.CreateBody(shellDesc);
    wall = world.CreateBody(wallDesc);
  }
  // 0.2 units per step: the shell's front has 4.3 units to go, so it arrives after about 22 of the
  // 60 steps and the rest is spent against the wall.
  world.SetLinearVelocity(shell, {0, 0, 10});

  std::vector<ContactEvent> events;
  for (int i = 0; i < 60; ++i) {
    world.Step(kDt);
    // The list is replaced on each step, so it has to be copied before the next one.
    events.insert(events.end(), world.ContactBegins().begin(), world.ContactBegins().end());
  }
  ASSERT_EQ(events.size(), 1u) << "resting against the wall afterwards is no new contact";
  const ContactEvent& e = events[0];
  EXPECT_EQ(e.a, std::min(wall, shell));
  EXPECT_EQ(e.b, std::max(wall, shell));
  // From b towards a: towards the wall when the wall is a.
  const glm::vec3 towardsWall(0, 0, 1);
  const glm::vec3 expectedNormal = e.a == wall ? towardsWall : -towardsWall;
  EXPECT_NEAR(glm::dot(e.normal, expectedNormal), 1.0f, 1e-3f);
  EXPECT_NEAR(e.point.z, 4.5f, 0.1f);
  EXPECT_NEAR(e.point.x, 0.0f, 0.05f);
  EXPECT_LT(world.GetPosition(shell).z, 4.5f) << "the solid shell stopped at the face";
}

INSTANTIATE_TEST_SUITE_P(Physics, ContactOrderTest, testing::Bool(),
                         [](const auto& p) { return p.param ? "WallFirst" : "ShellFirst"; });

// --- Driving -----------------------------------------------------------------------------

class PhysicsArena : public testing::Test {
 protected:
  // The ground's top is at y = 0, so a Tank centred at y = 0.65 does not rub on it.
  PhysicsArena() { ground_ = world_.CreateBody(StaticBox({0, -0.5f, 0}, {20, 0.5f, 20})); }

  // Drives `body` along +Z by `step` per tick with MoveTo, keeping its rotation.
  void Drive(BodyId body, float step, int ticks) {
    for (int i = 0; i < ticks; ++i) {
      // The target is taken from where the body really is, so a blocked body is asked for one more
      // `step` each tick and the target does not run away from it.
      world_.MoveTo(body, world_.GetPosition(body) + glm::vec3(0, 0, step),
                    world_.GetRotation(body));
      world_.Step(kDt);
    }
  }

  PhysicsWorld world_;
  BodyId ground_;
};

TEST_F(PhysicsArena, UprightTankDrivenIntoWallStopsThereAndStaysUpright) {
  // A low wall hits the tank below its centre and at an angle: both would tip a free box.
  world_.CreateBody(StaticBox({0, 0.25f, 6}, {5, 0.25f, 0.5f}));  // face at z = 5.5
  const BodyId tank = world_.CreateBody(Tank({0, 0.65f, 0}, 20.0f));

  // The first drive brings the tank to the wall and lets it settle; the second would add another 1
  // unit if anything gave way.
  Drive(tank, 0.1f, 150);  // would be 15 units without the wall
  const glm::vec3 stopped = world_.GetPosition(tank);
  Drive(tank, 0.1f, 10);
  const glm::vec3 end = world_.GetPosition(tank);

  EXPECT_LT(std::abs(end.z - stopped.z), 0.02f) << "still pushing but not moving";
  // 0.75 is the box's smallest half width, so whatever yaw the wall has turned it to, a centre
  // nearer than that would mean overlap.
  EXPECT_LE(end.z, 5.5f - 0.75f + 0.05f) << "no part of the tank is past the face";
  // The box's corner is 1.25 from its centre, the farthest it can be while touching; 1.3 leaves a
  // little slack.
  EXPECT_GE(end.z, 5.5f - 1.3f) << "it reached the wall";
  EXPECT_NEAR(end.y, 0.65f, 1e-4f) << "stays on its ground plane";
  const glm::vec3 up = world_.GetRotation(tank) * glm::vec3(0, 1, 0);
  // up.y is the cosine of the tilt, so 0.9999 allows about 0.8 degrees.
  EXPECT_GT(up.y, 0.9999f) << "stays upright";
  EXPECT_LT(glm::length(world_.GetLinearVelocity(tank)), 1e-4f) << "a move leaves no momentum";
}

TEST_F(PhysicsArena, DrivenTankPushesAnotherButDoesNotPassThrough) {
  const BodyId pusher = world_.CreateBody(Tank({0, 0.65f, 0}));
  BodyDesc otherDesc = Tank({0, 0.65f, 4});
  // Damping slows the pushed tank between pushes, so it does not simply slide off ahead of the
  // pusher.
  otherDesc.linearDamping = 0.5f;
  const BodyId other = world_.CreateBody(otherDesc);

  Drive(pusher, 0.05f, 120);  // 6 units: 2 to reach the other, 4 of pushing
  const glm::vec3 a = world_.GetPosition(pusher);
  const glm::vec3 b = world_.GetPosition(other);
  EXPECT_GT(b.z, 5.0f) << "the other tank was pushed";
  // Two half lengths of 1 keep the centres 2 apart when the boxes touch; 0.05 of overlap is
  // tolerated.
  EXPECT_LT(a.z, b.z - 2.0f + 0.05f) << "the boxes (1 unit half length each) do not overlap";
  EXPECT_NEAR(b.y, 0.65f, 1e-4f);
}

// A tank placed onto another one (a spawn on an occupied point): the solver throws the two
// apart, the faster the deeper they overlap. The speed cap and the ground friction must keep
// the resting tank inside the walls and bring it to rest.
TEST_F(PhysicsArena, TankThrownByAnOverlapStaysInsideTheWallsAndComesToRest) {
  // The walls are 0.25 thick to each side of 6, so their inner faces are at 5.75, the limit
  // checked in the loop below.
  for (float x : {-6.0f, 6.0f}) world_.CreateBody(StaticBox({x, 1, 0}, {0.25f, 1, 6}));
  for (float z : {-6.0f, 6.0f}) world_.CreateBody(StaticBox({0, 1, z}, {6, 1, 0.25f}));
  struct Case {
    glm::vec3 landing;
    bool kinematic;  // glides there in one step (a bot), else teleported (a player's tank)
  };
  const Case cases[] = {{{0.05f, 0, 0.02f}, false},
                        {{-0.4f, 0, -0.9f}, false},
                        {{0.1f, 0, -1.5f}, true}};
  for (const Case& c : cases) {
    PhysicsWorld& w = world_;
    // Shaped as the game's tanks: the box sits above the body's origin on the ground.
    BodyDesc tankDesc = Tank({0, 0, 0});
    // The box's underside is at 0.65 - 0.6 = 0.05 above the body's origin. The offset also puts
    // the box's centre away from the origin that SetPose and MoveTo place.
    tankDesc.shapes = {ShapeDesc::Box({0.8f, 0.6f, 1.2f}, {0, 0.65f, 0})};
    tankDesc.mass = 20.0f;
    tankDesc.maxSpeed = 8.0f;
    tankDesc.continuous = true;
    const BodyId tank = w.CreateBody(tankDesc);
    const BodyId other = w.CreateBody(tankDesc);
    // Both tanks were created on the same spot; the other is moved off before any step runs, so
    // that overlap is never solved and the tank's first step is undisturbed.
    w.SetPose(other, {0, 0, -400}, {1, 0, 0, 0});
    if (c.kinematic) w.SetBodyType(other, BodyType::Kinematic);
    w.Step(kDt);
    if (c.kinematic) {
      // From z = -400 to -1.5 in one step is nearly 20000 units per second. If that speed were
      // passed on in the contact, the tank would be shot through the wall; this is the hard case
      // for its cap.
      w.MoveTo(other, c.landing, {1, 0, 0, 0});
    } else {
      w.SetPose(other, c.landing, {1, 0, 0, 0});
    }
    float fastest = 0.0f;
    // 250 steps are 5 seconds, enough for the thrown tank to hit a wall and come to rest before
    // the checks after the loop.
    for (int i = 0; i < 250; ++i) {
      w.Step(kDt);
      fastest = std::max(fastest, glm::length(w.GetLinearVelocity(tank)));
      const glm::vec3 p = w.GetPosition(tank);
      // This follows the tank's origin, not its corners. ASSERT ends the test at the first step
      // outside, so the message names the step where it got out.
      ASSERT_LT(std::max(std::abs(p.x), std::abs(p.z)), 5.75f) << "left the arena at step " << i;
    }
    EXPECT_LE(fastest, 8.0f + 1e-3f) << "no contact pushes it past its cap";
    EXPECT_LT(glm::length(w.GetLinearVelocity(tank)), 1e-3f) << "the push died out";
    EXPECT_LT(glm::length(w.GetAngularVelocity(tank)), 1e-3f) << "and so did the spin";
    // The walls stay for the next case, the tanks must not: a leftover one would be a third body
    // in the next overlap.
    w.DestroyBody(tank);
    w.DestroyBody(other);
  }
}

// A kinematic body pushes with no limit; a tank caught between it and a wall must still end
// every step outside the wall, wherever the squeeze comes from.
TEST_F(PhysicsArena, TankShovedIntoWallsByAKinematicBodyIsPutBackOutside) {
  // Wall faces at z = 5.5 and x = 4.5: a straight shove, and a turned one into the corner.
  world_.CreateBody(StaticBox({0, 1, 6}, {5, 1, 0.5f}));
  world_.CreateBody(StaticBox({5, 1, 0}, {0.5f, 1, 6}));
  struct Case {
    const char* name;
    glm::vec3 start;
    float yaw;
    glm::vec3 shove;  // per step
  };
  // The first case pushes squarely along the tank's length. In the second the yaw is 30 degrees
  // but the shove runs at 45, so the contact is off centre and also turns the tank.
  const Case cases[] = {{"straight", {0, 0.65f, 3}, 0, {0, 0, 0.1f}},
                        {"into the corner", {2, 0.65f, 3}, 30, {0.07f, 0, 0.07f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyDesc tankDesc = Tank(c.start, c.yaw);
    tankDesc.maxSpeed = 8.0f;
    tankDesc.friction = 1.0f;
    const BodyId tank = world_.CreateBody(tankDesc);
    // The pusher starts 2.2 behind the tank along the shove. Two half lengths take up 2, so they
    // begin just apart and the first contact comes from the shove itself.
    BodyDesc pusherDesc = Tank(c.start - glm::normalize(c.shove) * 2.2f, c.yaw);
    pusherDesc.type = BodyType::Kinematic;
    const BodyId pusher = world_.CreateBody(pusherDesc);
    const glm::vec3 half(0.75f, 0.6f, 1.0f);
    // In the straight case the pusher starts at z = 0.8 and goes 8 units, far beyond the wall face
    // at 5.5, so the tank is truly squeezed and not just brought up to the wall.
    for (int i = 0; i < 80; ++i) {
      const glm::vec3 at = world_.GetPosition(pusher) + c.shove;
      world_.MoveTo(pusher, at, world_.GetRotation(pusher));
      world_.Step(kDt);
      const glm::vec3 p = world_.GetPosition(tank);
      const glm::quat q = world_.GetRotation(tank);
      // For a box against a flat face the deepest point is a corner. The tank stays upright, so
      // the four corners seen from above are enough and the height can be left at 0.
      for (float sx : {-1.f, 1.f}) {
        for (float sz : {-1.f, 1.f}) {
          const glm::vec3 corner = p + q * glm::vec3(sx * half.x, 0, sz * half.z);
          ASSERT_LE(corner.z, 5.5f + 0.02f) << "inside the far wall at step " << i;
          ASSERT_LE(corner.x, 4.5f + 0.02f) << "inside the side wall at step " << i;
        }
      }
    }
    world_.DestroyBody(tank);
    world_.DestroyBody(pusher);
  }
}

// A long tank turned in a gap narrower than its diagonal: the walls stop the turn rather
// than let the corners into them.
TEST_F(PhysicsArena, TurnInAGapTooNarrowForItIsStoppedByTheWalls) {
  for (float x : {-2.5f, 2.5f}) world_.CreateBody(StaticBox({x, 1, 0}, {0.5f, 1, 6}));  // faces at +-2
  BodyDesc tankDesc = Tank({0, 0.2f, 0});
  // Half the diagonal is 2.08 and the faces are 2 from the middle. A centred tank fits until about
  // 39 degrees of yaw, where 1.2 * cos + 1.7 * sin reaches 2.
  tankDesc.shapes = {ShapeDesc::Box({1.2f, 0.6f, 1.7f}, {0, 0.65f, 0})};  // 4.16 across the diagonal
  tankDesc.mass = 40.0f;
  tankDesc.maxSpeed = 6.0f;
  tankDesc.continuous = true;
  tankDesc.friction = 1.0f;
  const BodyId tank = world_.CreateBody(tankDesc);
  for (int i = 1; i <= 60; ++i) {
    // The position follows the tank, but the yaw asked for grows by 2 degrees per step whether or
    // not the tank has followed. From about step 20, at 40 degrees, it asks for a pose whose
    // corners would be in the walls.
    world_.MoveTo(tank, world_.GetPosition(tank) + glm::vec3(0, 0, 0.05f), Yaw(2.0f * i));
    world_.Step(kDt);
    const glm::vec3 p = world_.GetPosition(tank);
    const glm::quat q = world_.GetRotation(tank);
    for (float sx : {-1.f, 1.f}) {
      for (float sz : {-1.f, 1.f}) {
        const glm::vec3 corner = p + q * glm::vec3(sx * 1.2f, 0, sz * 1.7f);
        ASSERT_LE(std::abs(corner.x), 2.0f + 0.02f) << "a corner is in a wall at step " << i;
      }
    }
  }
}

// The cap of 2 would allow only 0.04 units in this step. It limits the speed a body picks up, not
// a move that was asked for, so the tank must still cover the whole unit.
TEST(PhysicsMotion, AMoveFasterThanTheCapStillArrives) {
  PhysicsWorld world(NoGravity());
  BodyDesc d = Tank({0, 0.65f, 0});
  d.maxSpeed = 2.0f;
  const BodyId tank = world.CreateBody(d);
  world.MoveTo(tank, {0, 0.65f, 1.0f}, world.GetRotation(tank));  // 50 units per second
  world.Step(kDt);
  EXPECT_NEAR(world.GetPosition(tank).z, 1.0f, 1e-4f);
}

TEST(PhysicsMotion, SwitchingBetweenDynamicAndKinematic) {
  PhysicsWorld world;
  const BodyId body = world.CreateBody(Ball({0, 5, 0}, 0.5f));
  for (int i = 0; i < 10; ++i) world.Step(kDt);
  const float fallen = world.GetPosition(body).y;
  EXPECT_LT(fallen, 5.0f);

  world.SetBodyType(body, BodyType::Kinematic);
  EXPECT_EQ(world.GetBodyType(body), BodyType::Kinematic);
  for (int i = 0; i < 10; ++i) world.Step(kDt);
  // Compared with the height at the switch: the speed gained while falling must not carry on
  // either.
  EXPECT_FLOAT_EQ(world.GetPosition(body).y, fallen) << "gravity no longer moves it";
  world.MoveTo(body, {0, 8, 0}, {1, 0, 0, 0});
  world.Step(kDt);
  EXPECT_NEAR(world.GetPosition(body).y, 8.0f, 1e-5f) << "a kinematic move arrives exactly";

  world.SetBodyType(body, BodyType::Dynamic);
  // The move just made covered more than 3 units in one step, over 150 units per second. The
  // switch must not hand that on as the dynamic body's speed.
  EXPECT_EQ(glm::length(world.GetLinearVelocity(body)), 0.0f) << "comes to rest on a switch";
  world.Step(kDt);
  EXPECT_LT(world.GetPosition(body).y, 8.0f) << "falls again once dynamic";
}

TEST(PhysicsMotion, KinematicBodyPushesDynamicOnesAndIsNotPushed) {
  PhysicsWorld world(NoGravity());
  const BodyId pusher = world.CreateBody(Ball({0, 0, 0}, 0.5f, BodyType::Kinematic));
  const BodyId ball = world.CreateBody(Ball({0, 0, 1.5f}, 0.5f));
  // Targets are absolute here, so the pusher ends at exactly 30 * 0.1 = 3 only if the ball in
  // front never holds it back.
  for (int i = 1; i <= 30; ++i) {
    world.MoveTo(pusher, {0, 0, 0.1f * i}, {1, 0, 0, 0});
    world.Step(kDt);
  }
  EXPECT_NEAR(world.GetPosition(pusher).z, 3.0f, 1e-5f);
  // Two radii of 0.5 put touching centres 1 apart; 0.95 allows a small overlap during the push.
  EXPECT_GT(world.GetPosition(ball).z, 3.0f + 0.95f) << "pushed ahead, not overlapped";
}

// --- Passing unseen ----------------------------------------------------------------------

struct Visibility {
  const char* name;
  bool kinematic;
  bool disabled;
  // What the first crossing should give for the event, the overlap and the ray alike: being
  // kinematic hides nothing, being disabled hides the body from all three.
  bool seen;
};

class VisibilityTest : public testing::TestWithParam<Visibility> {};

// A destroyed tank is made kinematic and disabled; it must then cross a trigger zone and
// stand in line of fire without being reported or hit, and count again once restored.
TEST_P(VisibilityTest, BodyCrossingZoneIsSeenOnlyWhileEnabled) {
  PhysicsWorld world(NoGravity());
  const BodyId zone = world.CreateBody(TriggerBox({0, 0, 0}, {1, 1, 1}));
  const BodyId body = world.CreateBody(Ball({-4, 0, 0}, 0.25f));
  if (GetParam().kinematic) world.SetBodyType(body, BodyType::Kinematic);
  if (GetParam().disabled) world.SetEnabled(body, false);

  const auto cross = [&](float from, float to) {
    int entries = 0;
    bool overlapped = false, rayHit = false;
    std::vector<BodyId> found;
    const int ticks = 80;
    for (int i = 1; i <= ticks; ++i) {
      // 8 units in 80 steps. Counting from 1 puts the last target exactly at `to`, which is where
      // the return crossing starts.
      world.MoveTo(body, {from + (to - from) * i / ticks, 0, 0}, {1, 0, 0, 0});
      world.Step(kDt);
      entries += CountEntries(world, zone, body);
      world.OverlapSphere({0, 0, 0}, 0.5f, kAllLayers, found);
      overlapped |= std::find(found.begin(), found.end(), body) != found.end();
      // The ray drops down the Y axis through the zone's middle. Casts skip triggers by default,
      // so the zone does not hide the body from it.
      const auto hit = world.RayCast({0, 5, 0}, {0, -1, 0}, 10.0f, kAllLayers);
      rayHit |= hit && hit->body == body;
    }
    return std::tuple(entries, overlapped, rayHit);
  };

  const auto [entries, overlapped, rayHit] = cross(-4.0f, 4.0f);
  EXPECT_EQ(entries, GetParam().seen ? 1 : 0);
  EXPECT_EQ(overlapped, GetParam().seen);
  EXPECT_EQ(rayHit, GetParam().seen);

  // Both switches are undone for each case, so the way back must give one entry whichever of them
  // was set.
  world.SetEnabled(body, true);
  world.SetBodyType(body, BodyType::Dynamic);
  const auto [entriesBack, overlappedBack, rayHitBack] = cross(4.0f, -4.0f);
  EXPECT_EQ(entriesBack, 1) << "restored bodies count again";
  EXPECT_TRUE(overlappedBack);
  EXPECT_TRUE(rayHitBack);
}

INSTANTIATE_TEST_SUITE_P(Physics, VisibilityTest,
                         testing::Values(Visibility{"Kinematic", true, false, true},
                                         Visibility{"Disabled", false, true, false},
                                         Visibility{"KinematicAndDisabled", true, true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PhysicsVisibility, DisablingInsideAZoneAndEnablingAgainIsANewEntry) {
  PhysicsWorld world(NoGravity());
  const BodyId zone = world.CreateBody(TriggerBox({0, 0, 0}, {1, 1, 1}));
  const BodyId body = world.CreateBody(Ball({0, 0, 0}, 0.25f));
  world.Step(kDt);
  EXPECT_EQ(CountEntries(world, zone, body), 1);
  // No step runs between the two calls, yet the next one must report an entry: disabling forgets
  // the overlap at once and does not wait for a step to notice.
  world.SetEnabled(body, false);
  world.SetEnabled(body, true);
  world.Step(kDt);
  EXPECT_EQ(CountEntries(world, zone, body), 1);
  world.Step(kDt);
  // The body has not left, so the entry of the step before is gone from the list and is not
  // repeated.
  EXPECT_EQ(CountEntries(world, zone, body), 0);
}

// A pooled projectile rests disabled between shots and keeps its body. Shot again, it must
// fly, enter triggers and hit walls step for step as a freshly made one does, however many
// times it went round the pool and whatever the world did meanwhile.
struct ReturnedShot {
  const char* name;
  bool trigger;     // a trigger projectile meets a tank; a solid one bounces off a wall
  int roundTrips;   // times disabled and enabled again before this shot
};

class ReturnedShotTest : public testing::TestWithParam<ReturnedShot> {};

TEST_P(ReturnedShotTest, FliesAndCollidesExactlyAsANewOne) {
  struct Trace {
    std::vector<glm::vec3> positions;
    std::vector<int> triggerSteps, contactSteps;
  };
  // Each run builds its own world from the same recipe, so the trips through the pool are the only
  // difference between the two traces.
  const auto fire = [&](bool reused) {
    PhysicsWorld world(NoGravity());
    world.CreateBody(StaticBox({0, 0, 6}, {4, 1, 0.5f}));
    BodyDesc tankDesc = Tank({0, 0, 3});
    tankDesc.shapes = {ShapeDesc::Box({0.75f, 0.6f, 1.0f}, {0, 0.3f, 0})};  // a compound body
    const BodyId tank = world.CreateBody(tankDesc);
    BodyDesc shotDesc = Ball({0, 0.3f, 0}, 0.25f);
    shotDesc.trigger = GetParam().trigger;
    shotDesc.continuous = true;
    shotDesc.restitution = 1.0f;
    BodyId shot;
    shot = world.CreateBody(shotDesc);
    // For the fresh shot the condition is false from the start and the loop is skipped.
    for (int trip = 0; reused && trip < GetParam().roundTrips; ++trip) {
      // An earlier flight, taken back while it is in the tank, and a rest in the pool.
      world.SetLinearVelocity(shot, {0, 0, 20});
      // 10 steps of 0.4 bring a trigger shot to z = 4, the tank's back face, so it is taken away
      // while an overlap is still open. That leftover state is what could spoil the next flight.
      for (int i = 0; i < 10; ++i) world.Step(kDt);
      world.SetEnabled(shot, false);
      // A solid shot knocks the tank away. Its pose and both speeds are put back, or the next
      // flight would meet a different scene than the fresh one.
      world.SetPose(tank, {0, 0, 3}, Yaw(0));
      world.SetLinearVelocity(tank, {0, 0, 0});
      world.SetAngularVelocity(tank, {0, 0, 0});
      for (int i = 0; i < 5; ++i) world.Step(kDt);
      // The shot is placed and stopped while still disabled, so it comes back at the start of its
      // course and not inside the tank where it was taken.
      world.SetPose(shot, {0, 0.3f, 0}, Yaw(0));
      world.SetLinearVelocity(shot, {0, 0, 0});
      world.SetEnabled(shot, true);
    }
    if (!GetParam().trigger) world.SetEnabled(tank, false);  // the solid shot meets the wall
    // 0.3 units per step: a trigger touches the tank's face at z = 2 after about 6 steps, a solid
    // shot the wall's face at 5.5 after about 18, both well within the 60 recorded.
    world.SetLinearVelocity(shot, {0, 0, 15});
    Trace trace;
    for (int step = 0; step < 60; ++step) {
      world.Step(kDt);
      trace.positions.push_back(world.GetPosition(shot));
      for (const TriggerEvent& e : world.TriggerEnters()) {
        // The tank's pair is reported here with the shot as trigger. The shot flies on through the
        // tank, so its entry into the wall behind is recorded as well.
        if (e.trigger == shot) trace.triggerSteps.push_back(step);
      }
      for (const ContactEvent& e : world.ContactBegins()) {
        if (e.a == shot || e.b == shot) trace.contactSteps.push_back(step);
      }
    }
    return trace;
  };
  const Trace fresh = fire(false);
  const Trace reused = fire(true);
  // Two empty lists would compare equal, so the fresh run must first show that something was hit.
  ASSERT_FALSE((GetParam().trigger ? fresh.triggerSteps : fresh.contactSteps).empty())
      << "the shot never reached its target: the scene does not show anything";
  EXPECT_EQ(reused.triggerSteps, fresh.triggerSteps);
  EXPECT_EQ(reused.contactSteps, fresh.contactSteps);
  // Stops here on a mismatch, since the loop below indexes both lists by the fresh one's length.
  ASSERT_EQ(reused.positions.size(), fresh.positions.size());
  for (size_t i = 0; i < fresh.positions.size(); ++i) {
    EXPECT_NEAR(glm::distance(reused.positions[i], fresh.positions[i]), 0.0f, 1e-4f) << "step " << i;
  }
}

// 20 trips show state that builds up with each reuse and would be too small to see after one.
INSTANTIATE_TEST_SUITE_P(Physics, ReturnedShotTest,
                         testing::Values(ReturnedShot{"TriggerIntoTank", true, 1},
                                         ReturnedShot{"TriggerIntoTankAfterManyShots", true, 20},
                                         ReturnedShot{"SolidOffWall", false, 1},
                                         ReturnedShot{"SolidOffWallAfterManyShots", false, 20}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Layers ------------------------------------------------------------------------------

TEST(PhysicsLayers, NonCollidingLayersPassThroughAndReportNothing) {
  PhysicsWorld world(NoGravity());
  constexpr uint32_t kShells = 9;
  world.SetLayersCollide(kShells, kDefaultLayer, false);
  // Set as (shells, default) and read as (default, shells): the setting belongs to the pair,
  // whichever layer is named first.
  EXPECT_FALSE(world.LayersCollide(kDefaultLayer, kShells));
  EXPECT_TRUE(world.LayersCollide(kShells, kPlayerLayer));

  const BodyId wall = world.CreateBody(StaticBox({0, 0, 5}, {3, 1, 0.5f}));
  // TriggerBox puts the zone on the default layer, so the same setting has to silence trigger
  // entries as well as contacts.
  const BodyId zone = world.CreateBody(TriggerBox({0, 0, 8}, {1, 1, 1}));
  BodyDesc shellDesc = Ball({0, 0, 0}, 0.2f);
  shellDesc.layer = kShells;
  const BodyId shell = world.CreateBody(shellDesc);
  world.SetLinearVelocity(shell, {0, 0, 10});
  int events = 0;
  // 100 steps of 0.2 carry the shell 20 units, past the wall at 5 and the zone at 8.
  for (int i = 0; i < 100; ++i) {
    world.Step(kDt);
    events += int(world.ContactBegins().size() + world.TriggerEnters().size());
  }
  EXPECT_EQ(events, 0);
  EXPECT_GT(world.GetPosition(shell).z, 15.0f) << "passed through the wall";

  // Switching the pair back on at run time applies to bodies already in the world.
  world.SetLayersCollide(kDefaultLayer, kShells, true);
  // The shell still flies at 10 units per second, but one step moves it only 0.2, so it is well
  // inside the zone when the step looks for entries.
  world.SetPose(shell, {0, 0, 8}, {1, 0, 0, 0});
  world.Step(kDt);
  EXPECT_EQ(CountEntries(world, zone, shell), 1);
  (void)wall;
}

TEST(PhysicsLayers, NamesAreUniqueAndStartWithDefaultAndPlayer) {
  PhysicsWorld world;
  EXPECT_EQ(world.LayerFromName("Default"), 0u);
  EXPECT_EQ(world.LayerFromName("Player"), 8u);
  EXPECT_EQ(world.LayerName(8), "Player");
  EXPECT_FALSE(world.LayerFromName("Shells").has_value());

  EXPECT_TRUE(world.SetLayerName(9, "Shells"));
  EXPECT_EQ(world.LayerFromName("Shells"), 9u);

  LogCapture cap;
  // A name that is taken is refused even for a layer without one; the last check shows that layer
  // 10 stayed unnamed.
  EXPECT_FALSE(world.SetLayerName(10, "Player"));
  EXPECT_TRUE(cap.Contains(LogLevel::Error, "already names layer 8"));
  // Layers run from 0 to 31, so 32 is the first number out of range.
  EXPECT_FALSE(world.SetLayerName(32, "Far"));
  EXPECT_FALSE(world.SetLayerName(11, ""));
  EXPECT_EQ(world.LayerName(10), "");
}

// --- Bad input ---------------------------------------------------------------------------

struct BadInput {
  const char* name;
  // Makes the bad call and checks its direct result; the ball it is given is the one the test
  // created at (0, 5, 0).
  std::function<void(PhysicsWorld&, BodyId)> call;
  // Part of the expected error message, not the whole of it.
  const char* logged;
};

class BadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, LogsAndLeavesTheWorldUsable) {
  PhysicsWorld world;
  const BodyId ball = world.CreateBody(Ball({0, 5, 0}, 0.5f));
  const std::size_t before = world.BodyCount();
  {
    // The inner scope ends this capture before `quiet` starts, so the expected error is not
    // counted against the calls that follow.
    LogCapture cap;
    GetParam().call(world, ball);
    EXPECT_TRUE(cap.Contains(LogLevel::Error, GetParam().logged))
        << "expected an error containing \"" << GetParam().logged << "\"";
  }
  // Not an equality, because the StaleId case destroys the ball and leaves one body fewer.
  EXPECT_LE(world.BodyCount(), before) << "a refused body is not created";

  // Still usable: bodies can be made, stepped and found.
  LogCapture quiet;
  // Placed 10 units to the side, so the overlap below can find only this wall, whatever the bad
  // call did near the ball.
  const BodyId wall = world.CreateBody(StaticBox({10, 0, 0}, {1, 1, 1}));
  ASSERT_TRUE(world.IsValid(wall));
  world.Step(kDt);
  std::vector<BodyId> found;
  world.OverlapSphere({10, 0, 0}, 0.5f, kAllLayers, found);
  EXPECT_EQ(found, std::vector<BodyId>{wall});
  EXPECT_TRUE(quiet.Lines().empty());
}

// Everything but the shape comes from a valid ball, so a refusal can only be due to the shape.
BodyDesc WithShape(ShapeDesc shape) {
  BodyDesc d = Ball({0, 0, 0}, 1.0f);
  d.shapes = {shape};
  return d;
}

// Comparisons with NaN are false, so a check of the form `x <= 0` does not catch it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Physics, BadInputTest,
    testing::Values(
        BadInput{"ZeroBox",
                 [](PhysicsWorld& w, BodyId) {
                   // One flat side is enough to refuse the box, though the other two are fine.
                   EXPECT_TRUE(w.CreateBody(WithShape(ShapeDesc::Box({1, 0, 1}))).IsNull());
                 },
                 "box half extents must all be > 0"},
        BadInput{"NegativeSphere",
                 [](PhysicsWorld& w, BodyId) {
                   EXPECT_TRUE(w.CreateBody(WithShape(ShapeDesc::Sphere(-1))).IsNull());
                 },
                 "sphere radius must be > 0"},
        BadInput{"FlatCapsule",
                 [](PhysicsWorld& w, BodyId) {
                   // The height counts the two caps, so radius 1 needs at least 2; a height of 1
                   // leaves no room for them.
                   EXPECT_TRUE(w.CreateBody(WithShape(ShapeDesc::Capsule(1, 1))).IsNull());
                 },
                 "height >= 2 * radius"},
        BadInput{"NoShapes",
                 [](PhysicsWorld& w, BodyId) {
                   BodyDesc d;
                   EXPECT_TRUE(w.CreateBody(d).IsNull());
                 },
                 "at least one shape"},
        BadInput{"NaNPosition",
                 [](PhysicsWorld& w, BodyId) {
                   EXPECT_TRUE(w.CreateBody(Ball({kNaN, 0, 0}, 1)).IsNull());
                 },
                 "not finite"},
        BadInput{"ZeroRotation",
                 [](PhysicsWorld& w, BodyId) {
                   BodyDesc d = Ball({0, 0, 0}, 1);
                   // A quaternion of length zero cannot be normalised into a rotation, even though
                   // each of its parts is a finite number.
                   d.rotation = glm::quat(0, 0, 0, 0);
                   EXPECT_TRUE(w.CreateBody(d).IsNull());
                 },
                 "not finite"},
        BadInput{"LayerOutOfRange",
                 [](PhysicsWorld& w, BodyId) {
                   BodyDesc d = Ball({0, 0, 0}, 1);
                   d.layer = 32;
                   EXPECT_TRUE(w.CreateBody(d).IsNull());
                 },
                 "outside 0..31"},
        BadInput{"MasslessDynamic",
                 [](PhysicsWorld& w, BodyId) {
                   BodyDesc d = Ball({0, 0, 0}, 1);
                   d.mass = 0;
                   EXPECT_TRUE(w.CreateBody(d).IsNull());
                 },
                 "mass must be > 0"},
        BadInput{"NaNSetPose",
                 [](PhysicsWorld& w, BodyId b) {
                   w.SetPose(b, {0, kNaN, 0}, {1, 0, 0, 0});
                   // A refused pose changes nothing: the valid parts, such as x = 0 or the
                   // rotation, are not applied on their own.
                   EXPECT_EQ(w.GetPosition(b), glm::vec3(0, 5, 0));
                 },
                 "SetPose"},
        BadInput{"NaNVelocity",
                 [](PhysicsWorld& w, BodyId b) {
                   w.SetLinearVelocity(b, {kNaN, 0, 0});
                   // A NaN speed kept by the body would reach its position in this step, so the
                   // step has to run before the check.
                   w.Step(kDt);
                   EXPECT_TRUE(std::isfinite(w.GetPosition(b).x));
                 },
                 "SetLinearVelocity"},
        BadInput{"NegativeOverlapRadius",
                 [](PhysicsWorld& w, BodyId b) {
                   // Starts with the ball in the list and asks at the ball's own place, so the
                   // list ends empty only if the refused query clears it and finds nothing.
                   std::vector<BodyId> out{b};
                   w.OverlapSphere({0, 5, 0}, -1, kAllLayers, out);
                   EXPECT_TRUE(out.empty());
                 },
                 "radius >= 0"},
        BadInput{"NegativeSphereCastRadius",
                 [](PhysicsWorld& w, BodyId) {
                   EXPECT_FALSE(w.SphereCast({0, 0, 0}, -1, {0, 1, 0}, 10, kAllLayers));
                 },
                 "radius must be >= 0"},
        BadInput{"ZeroRayDirection",
                 [](PhysicsWorld& w, BodyId) {
                   EXPECT_FALSE(w.RayCast({0, 0, 0}, {0, 0, 0}, 10, kAllLayers));
                 },
                 "non-zero direction"},
        BadInput{"NaNLineCast",
                 [](PhysicsWorld& w, BodyId) {
                   EXPECT_FALSE(w.LineCast({0, kNaN, 0}, {0, 10, 0}, kAllLayers));
                 },
                 "LineCast"},
        BadInput{"NonPositiveStep",
                 [](PhysicsWorld& w, BodyId b) {
                   w.Step(0.0f);
                   w.Step(kNaN);
                   // Gravity is on, so any time that had passed would have lowered the ball; the
                   // exact match shows that both steps were refused.
                   EXPECT_EQ(w.GetPosition(b), glm::vec3(0, 5, 0));
                 },
                 "seconds must be > 0"},
        BadInput{"StaleId",
                 [](PhysicsWorld& w, BodyId b) {
                   w.DestroyBody(b);
                   const BodyId reused = w.CreateBody(Ball({0, 0, 0}, 1));
                   // The new ball takes over the old slot, so the index alone cannot tell the two
                   // ids apart and the old one must still count as invalid.
                   EXPECT_EQ(reused.index1, b.index1) << "slot reused";
                   EXPECT_FALSE(w.IsValid(b));
                   w.SetPose(b, {1, 1, 1}, {1, 0, 0, 0});
                   EXPECT_EQ(w.GetPosition(reused), glm::vec3(0.0f)) << "stale id moved nothing";
                   // With both balls gone the world holds one body fewer than at the start.
                   w.DestroyBody(reused);
                 },
                 "null or stale"},
        BadInput{"MoveStatic",
                 [](PhysicsWorld& w, BodyId) {
                   const BodyId wall = w.CreateBody(StaticBox({0, 0, 0}, {1, 1, 1}));
                   w.MoveTo(wall, {1, 0, 0}, {1, 0, 0, 0});
                   // Static is fixed at creation: neither a move nor a change of type is accepted
                   // for such a body.
                   w.SetBodyType(wall, BodyType::Dynamic);
                   EXPECT_EQ(w.GetBodyType(wall), BodyType::Static);
                   // Removed again, or the test's body count check would take the wall for a
                   // refused body that was created after all.
                   w.DestroyBody(wall);
                 },
                 "static bodies do not move"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
