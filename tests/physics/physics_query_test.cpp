// Scene queries of PhysicsWorld: overlaps (mask, order, exact shapes, triggers), sphere
// casts (normals), line casts (gaps) and ray casts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/physics.h"
#include "tests/physics/bodies.h"

namespace {

using namespace platform;
using namespace physics_test;

TEST(PhysicsOverlap, HonoursTheLayerMaskAndSortsById) {
  PhysicsWorld world;
  // Created out of position order so sorting by distance or by creation would differ.
  const BodyId tankFar = world.CreateBody(Tank({0, 0.65f, 4}));
  const BodyId wall = world.CreateBody(StaticBox({3, 1, 0}, {0.5f, 1, 3}));
  const BodyId tankNear = world.CreateBody(Tank({-2, 0.65f, 0}));
  world.CreateBody(StaticBox({30, 1, 0}, {0.5f, 1, 3}));  // out of reach

  std::vector<BodyId> found{BodyId{99, 1}};  // stale content must be replaced
  world.OverlapSphere({0, 0.5f, 0}, 6.0f, LayerBit(kPlayerLayer), found);
  // The outer parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(found, (std::vector<BodyId>{tankFar, tankNear})) << "the layer-0 wall is masked out";

  world.OverlapSphere({0, 0.5f, 0}, 6.0f, LayerBit(kDefaultLayer), found);
  EXPECT_EQ(found, std::vector<BodyId>{wall});

  // The nearest surfaces lie 3 (tankFar), 2.5 (wall) and 1.25 (tankNear) units from the centre, so
  // an order by distance would be exactly the reverse of the expected one.
  world.OverlapSphere({0, 0.5f, 0}, 6.0f, kAllLayers, found);
  EXPECT_EQ(found, (std::vector<BodyId>{tankFar, wall, tankNear}));

  // Moving bodies around does not change the order, only membership.
  world.SetPose(tankFar, {1, 0.65f, 1}, {1, 0, 0, 0});
  // The box now spans x = -6.25 to -4.75, so it is only partly inside the radius of 6 and must
  // still be found.
  world.SetPose(tankNear, {-5.5f, 0.65f, 0}, {1, 0, 0, 0});
  world.OverlapSphere({0, 0.5f, 0}, 6.0f, kAllLayers, found);
  EXPECT_EQ(found, (std::vector<BodyId>{tankFar, wall, tankNear}));
}

// One query sphere; `touches` tells whether it should find exactly one body or none.
struct ShapeProbe {
  const char* name;
  glm::vec3 center;
  float radius;
  bool touches;
};

class OverlapShapeTest : public testing::TestWithParam<ShapeProbe> {};

// Each probe's box overlaps the body's bounding box; only the exact shape decides.
TEST_P(OverlapShapeTest, UsesTheExactShapeNotItsBounds) {
  // The four bodies stand about 5 units from the origin on different sides, too far apart for one
  // probe to meet two of them, so a count of 1 or 0 is enough to judge a probe.
  PhysicsWorld world;
  world.CreateBody(StaticBox({0, 0, 0}, {1, 1, 1}, kDefaultLayer, Yaw(45)));
  world.CreateBody(Ball({0, 0, 5}, 1.0f, BodyType::Static));
  // Ball supplies the pose and the static type; its sphere is then replaced, so the radius of 1
  // plays no part. The capsule's height of 3 includes the caps, so it ends at y = 1.5 and the
  // upper cap's centre is at y = 1.
  BodyDesc capsule = Ball({5, 0, 0}, 1.0f, BodyType::Static);
  capsule.shapes = {ShapeDesc::Capsule(0.5f, 3.0f)};
  world.CreateBody(capsule);
  BodyDesc offset = Ball({-5, 0, 0}, 1.0f, BodyType::Static);
  offset.shapes = {ShapeDesc::Box({0.5f, 0.5f, 0.5f}, {0, 2, 0})};  // box at (-5, 2, 0)
  world.CreateBody(offset);

  std::vector<BodyId> found;
  world.OverlapSphere(GetParam().center, GetParam().radius, kAllLayers, found);
  EXPECT_EQ(found.size(), GetParam().touches ? 1u : 0u);
}

// The misses are near ones. (1.3, 0, 1.3) is 1.84 from the box centre and so 0.84 past its face:
// radius 0.5 misses, 0.9 hits. The diagonal sphere probe is 1.27 from the centre with a joint
// reach of 1.2. The probe beside the cap is 0.71 from the cap's centre with a joint reach of 0.55.
INSTANTIATE_TEST_SUITE_P(
    Physics, OverlapShapeTest,
    testing::Values(
        // Rotated box: its face lies 1 unit out along the diagonal; the corner of its
        // bounds reaches 1.41.
        ShapeProbe{"RotatedBoxMissAtBoundsCorner", {1.3f, 0, 1.3f}, 0.5f, false},
        ShapeProbe{"RotatedBoxHit", {1.3f, 0, 1.3f}, 0.9f, true},
        ShapeProbe{"RotatedBoxCornerHit", {1.5f, 0, 0}, 0.1f, true},
        ShapeProbe{"SphereHit", {0, 0, 6.4f}, 0.5f, true},
        ShapeProbe{"SphereMissDiagonal", {0.9f, 0, 5.9f}, 0.2f, false},
        ShapeProbe{"CapsuleCapHit", {5, 1.4f, 0}, 0.1f, true},
        ShapeProbe{"CapsuleMissBesideCap", {5.55f, 1.45f, 0}, 0.05f, false},
        ShapeProbe{"OffsetShapeHit", {-5, 2.6f, 0}, 0.2f, true},
        ShapeProbe{"OffsetShapeMissAtBodyOrigin", {-5, 0, 0}, 0.5f, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The default differs by query: overlaps include triggers, casts skip them, and the last argument
// overrides either.
TEST(PhysicsQueries, TriggersAreInOverlapsButNotInCastsByDefault) {
  PhysicsWorld world;
  const BodyId zone = world.CreateBody(TriggerBox({0, 0, 0}, {1, 1, 1}));
  std::vector<BodyId> found;
  world.OverlapSphere({0, 0, 0}, 0.5f, kAllLayers, found);
  EXPECT_EQ(found, std::vector<BodyId>{zone});
  // `found` still holds the zone here, so the empty result also shows that a query without hits
  // clears the list.
  world.OverlapSphere({0, 0, 0}, 0.5f, kAllLayers, found, QueryTriggers::Ignore);
  EXPECT_TRUE(found.empty());

  EXPECT_FALSE(world.RayCast({0, 5, 0}, {0, -1, 0}, 10, kAllLayers));
  EXPECT_FALSE(world.SphereCast({0, 5, 0}, 0.5f, {0, -1, 0}, 10, kAllLayers));
  EXPECT_FALSE(world.LineCast({0, 5, 0}, {0, -5, 0}, kAllLayers));
  const auto hit = world.RayCast({0, 5, 0}, {0, -1, 0}, 10, kAllLayers, QueryTriggers::Include);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body, zone);
}

class SphereCastNormalTest : public testing::TestWithParam<float> {};

// A wall 5 units out along yaw `θ`, its near face 4.5 out; cast along θ at it.
TEST_P(SphereCastNormalTest, CastAlongWallNormalReturnsThatNormal) {
  PhysicsWorld world;
  const glm::quat turn = Yaw(GetParam());
  const glm::vec3 along = turn * glm::vec3(0, 0, 1);
  const glm::vec3 side = turn * glm::vec3(1, 0, 0);
  const BodyId wall = world.CreateBody(StaticBox(along * 5.0f, {3, 2, 0.5f}, kDefaultLayer, turn));

  // The wall is 3 wide to each side, so at 1.5 the sphere still lands on the flat face and not on
  // an edge, where the normal could differ.
  for (float lateral : {0.0f, 1.5f}) {
    const glm::vec3 origin = side * lateral;
    // The direction has length 3, yet the distance below is in world units: the sphere's centre
    // travels 4.5 - 0.5 = 4 before it touches, and a result scaled by the direction's length would
    // fail.
    const auto hit = world.SphereCast(origin, 0.5f, along * 3.0f, 20.0f, kAllLayers);
    ASSERT_TRUE(hit) << "lateral " << lateral;
    EXPECT_EQ(hit->body, wall);
    EXPECT_NEAR(glm::dot(hit->normal, -along), 1.0f, 1e-3f) << "lateral " << lateral;
    EXPECT_NEAR(hit->distance, 4.0f, 0.02f);
    EXPECT_NEAR(glm::dot(hit->point, along), 4.5f, 0.02f) << "the contact is on the face";
  }
  // The touch comes at 4.0, so a reach of 3.9 ends just before it.
  EXPECT_FALSE(world.SphereCast({0, 0, 0}, 0.5f, along, 3.9f, kAllLayers)) << "too short";
}

// 30 degrees adds a wall that is not aligned with the axes. Names are cut to whole degrees, so two
// yaws within the same degree would clash.
INSTANTIATE_TEST_SUITE_P(Physics, SphereCastNormalTest,
                         testing::Values(0.f, 90.f, 180.f, 270.f, 30.f),
                         [](const auto& p) { return "Yaw" + std::to_string(int(p.param)); });

struct Line {
  const char* name;
  glm::vec3 from;
  glm::vec3 to;
  uint32_t mask;
  bool hits;
};

class LineCastTest : public testing::TestWithParam<Line> {};

TEST_P(LineCastTest, MissesThroughTheGapAndHitsTheWalls) {
  PhysicsWorld world;
  // Two walls across z = 5 with a gap from x = -1 to x = 1.
  world.CreateBody(StaticBox({-3, 1, 5}, {2, 1, 0.5f}));
  // Both walls fill y = 0 to 2 and z = 4.5 to 5.5; they cover x = -5 to -1 and x = 1 to 5.
  world.CreateBody(StaticBox({3, 1, 5}, {2, 1, 0.5f}));
  EXPECT_EQ(world.LineCast(GetParam().from, GetParam().to, GetParam().mask), GetParam().hits);
}

// DiagonalIntoLeftWall is at x = -1.65 when it reaches z = 4.5, inside the left wall;
// DiagonalThroughGap stays within 0.05 of x = 0 between the walls.
INSTANTIATE_TEST_SUITE_P(
    Physics, LineCastTest,
    testing::Values(Line{"ThroughGap", {0, 1, 0}, {0, 1, 10}, kAllLayers, false},
                    Line{"ThroughRightWall", {3, 1, 0}, {3, 1, 10}, kAllLayers, true},
                    Line{"ThroughLeftWall", {-3, 1, 0}, {-3, 1, 10}, kAllLayers, true},
                    Line{"DiagonalIntoLeftWall", {-3, 1, 0}, {0, 1, 10}, kAllLayers, true},
                    Line{"DiagonalThroughGap", {-0.5f, 1, 0}, {0.5f, 1, 10}, kAllLayers, false},
                    Line{"EndsBeforeWall", {3, 1, 0}, {3, 1, 4}, kAllLayers, false},
                    Line{"OverTheWalls", {3, 2.5f, 0}, {3, 2.5f, 10}, kAllLayers, false},
                    Line{"WallLayerMaskedOut", {3, 1, 0}, {3, 1, 10}, LayerBit(kPlayerLayer),
                         false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PhysicsQueries, RayCastReturnsTheNearestSeenBody) {
  PhysicsWorld world;
  const BodyId nearWall = world.CreateBody(StaticBox({0, 0, 4}, {2, 2, 0.5f}));
  BodyDesc tank = StaticBox({0, 0, 8}, {1, 1, 1}, kPlayerLayer);
  const BodyId farTank = world.CreateBody(tank);

  // The direction has length 2, but the distance must come out as 4 - 0.5 = 3.5 units, not half of
  // that.
  auto hit = world.RayCast({0, 0, 0}, {0, 0, 2}, 20, kAllLayers);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body, nearWall);
  EXPECT_NEAR(hit->distance, 3.5f, 1e-3f);
  EXPECT_NEAR(hit->point.z, 3.5f, 1e-3f);
  EXPECT_NEAR(glm::dot(hit->normal, glm::vec3(0, 0, -1)), 1.0f, 1e-4f);

  // With the layer-0 wall masked out the ray goes on to the tank's near face at 8 - 1 = 7.
  hit = world.RayCast({0, 0, 0}, {0, 0, 1}, 20, LayerBit(kPlayerLayer));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body, farTank);
  EXPECT_NEAR(hit->distance, 7.0f, 1e-3f);

  EXPECT_FALSE(world.RayCast({0, 0, 0}, {0, 0, 1}, 3.0f, kAllLayers)) << "beyond maxDistance";
  // Scaling the direction's zero components by infinity would give NaN, so an unbounded ray is a
  // case of its own.
  EXPECT_TRUE(world.RayCast({0, 0, 0}, {0, 0, 1}, INFINITY, kAllLayers)) << "infinite reach";
}

}  // namespace
