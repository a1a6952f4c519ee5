// NavigationWorld: box geometry, mesh builds (good and failed), nearest-point queries, and
// crowd agents walking around walls, stopping, turning, warping.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/log.h"
#include "platform/navigation.h"

namespace {

using namespace platform;

// One update is a fiftieth of a second, so 50 updates make one simulated second. At the 5 units/s
// the fixture gives its agents, a single update covers at most 0.1 unit.
constexpr float kDt = 0.02f;

// Yaw turns about +Y, so 0 degrees keeps +Z forward and 90 degrees turns it to +X.
glm::quat Yaw(float degrees) { return glm::angleAxis(glm::radians(degrees), glm::vec3(0, 1, 0)); }

// A 40 x 40 arena with its top at y = 0, a long wall across z = 0 from x = -8 to 8, and a
// 6 x 6 block centred at (12, 0, 12).
NavGeometry Arena() {
  NavGeometry g;
  g.AddBox({0, -0.5f, 0}, {20, 0.5f, 20});
  g.AddBox({0, 1, 0}, {8, 1, 0.5f}, Yaw(0), /*isObstacle=*/true);
  g.AddBox({12, 1, 12}, {3, 1, 3}, Yaw(0), true);
  return g;
}

// Height is left out because the mesh may lie a little above or below the ground, and that must
// not count as distance from the goal.
float Distance2D(glm::vec3 a, glm::vec3 b) { return glm::length(glm::vec2(a.x - b.x, a.z - b.z)); }

class NavBoxFaces : public testing::TestWithParam<float> {};

TEST_P(NavBoxFaces, EveryTriangleFacesOutwards) {
  NavGeometry g;
  // The centre is away from the origin, so a face test that forgot to subtract it would not pass
  // by luck.
  const glm::vec3 center(3, 1, -2);
  const glm::quat tilt = glm::angleAxis(glm::radians(10.0f), glm::vec3(1, 0, 0));
  // The product applies the tilt first and the yaw second. The tilt stays at 10 degrees for every
  // yaw, so the top's normal keeps y = cos 10°, about 0.98, while the side faces reach at most sin
  // 10°, about 0.17. The 0.9 threshold below therefore counts only the top.
  const glm::quat rotation = Yaw(GetParam()) * tilt;
  g.AddBox(center, {2, 0.5f, 1}, rotation);
  // Six faces of two triangles give 12 triangles, with three indices and one obstacle flag for
  // each.
  ASSERT_EQ(g.indices.size(), 36u);
  ASSERT_EQ(g.obstacle.size(), 12u);
  int upward = 0;
  for (std::size_t t = 0; t < 12; ++t) {
    const glm::vec3 a = g.vertices[g.indices[3 * t]];
    const glm::vec3 b = g.vertices[g.indices[3 * t + 1]];
    const glm::vec3 c = g.vertices[g.indices[3 * t + 2]];
    // The normal follows from the winding order: a, b, c counter-clockwise as seen from outside
    // gives an outward normal. Swapping two indices would flip it.
    const glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
    // A box is convex, so the line from its centre to a triangle's middle always leaves through
    // that face. A positive dot product means the normal points the same way.
    EXPECT_GT(glm::dot(n, (a + b + c) / 3.0f - center), 0.0f) << "triangle " << t;
    upward += n.y > 0.9f;
  }
  EXPECT_EQ(upward, 2) << "exactly the top face is walkable by slope";
}

INSTANTIATE_TEST_SUITE_P(Navigation, NavBoxFaces, testing::Values(0.f, 37.f, 90.f, 200.f));

// Each test gets its own freshly built arena, because gtest makes a new fixture object per test.
// The ASSERT in SetUp keeps the test body from running on a world without a mesh.
class ArenaNav : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(nav_.Build(Arena())); }

  // The speed is set to 5 whatever the description says, since the tick counts in the tests are
  // worked out from it. The check is an EXPECT because an ASSERT cannot be used in a function that
  // returns a value.
  AgentId Add(glm::vec3 at, AgentDesc desc = {}) {
    desc.speed = 5.0f;
    const AgentId id = nav_.AddAgent(at, desc);
    EXPECT_FALSE(id.IsNull());
    return id;
  }

  NavigationWorld nav_;
};

struct NearestCase {
  const char* name;
  glm::vec3 point;
  bool found;
};

// ArenaNav already brings in testing::Test, so only the parameter interface is added. Deriving
// from TestWithParam as well would give two Test bases.
class NearestTest : public ArenaNav, public testing::WithParamInterface<NearestCase> {};

TEST_P(NearestTest, FindsTheMeshWithinTwoUnitsOnly) {
  const auto p = nav_.FindNearest(GetParam().point, 2.0f);
  ASSERT_EQ(p.has_value(), GetParam().found);
  // The ASSERT above has matched the expectation, so an empty result here is one of the cases that
  // should find nothing.
  if (!p) return;
  EXPECT_LE(glm::distance(*p, GetParam().point), 2.0f);
  EXPECT_NEAR(p->y, 0.0f, 0.25f) << "on the ground, not on a wall top";
  // Walls are cut out by the agent radius (1): nothing within 0.5 + 1 of the wall's middle.
  if (std::abs(p->x) < 8.0f) {
    // The exact limit would be 1.5; the 0.1 of slack allows for the mesh outline being
    // approximate.
    EXPECT_GE(std::abs(p->z), 1.4f);
  }
}

// The distances decide the outcome. From inside the thin wall the mesh starts 1.5 to the side and
// 0.5 below, about 1.58 away and so within 2. From (23, 0, 0) even the bare ground edge at x = 20
// is 3 away, and the middle of the big block is 3 from its own sides before the agent radius is
// added.
INSTANTIATE_TEST_SUITE_P(
    Navigation, NearestTest,
    testing::Values(NearestCase{"OnGround", {5, 0, 5}, true},
                    NearestCase{"AboveGround", {5, 1.5f, 5}, true},
                    NearestCase{"InsideThinWall", {0, 0.5f, 0}, true},
                    NearestCase{"BeyondArenaEdge", {23, 0, 0}, false},
                    NearestCase{"HighAbove", {0, 10, 5}, false},
                    NearestCase{"MiddleOfBigBlock", {12, 1, 12}, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(NavReachable, AroundWallsYesAcrossAGapOrOffTheMeshNo) {
  NavGeometry g = Arena();
  g.AddBox({40, -0.5f, 0}, {5, 0.5f, 5});  // an island beyond a gap of 15 units
  NavigationWorld nav;
  EXPECT_FALSE(nav.IsReachable({0, 0, -5}, {0, 0, 5}, 1.0f)) << "no mesh yet";
  ASSERT_TRUE(nav.Build(g));
  EXPECT_TRUE(nav.IsReachable({0, 0, -5}, {0, 0, 5}, 1.0f)) << "around the long wall";
  EXPECT_TRUE(nav.IsReachable({-15, 0, 15}, {15, 0, -15}, 1.0f));
  EXPECT_FALSE(nav.IsReachable({0, 0, -5}, {40, 0, 0}, 1.0f)) << "the island";
  EXPECT_FALSE(nav.IsReachable({0, 0, -5}, {12, 1, 12}, 1.0f)) << "inside the block, out of reach";
  // The same two points are reachable with a distance of 1, so only the negative distance can
  // cause this refusal.
  EXPECT_FALSE(nav.IsReachable({0, 0, -5}, {0, 0, 5}, -1.0f));
}

struct Arrival {
  const char* name;
  float stoppingDistance;
};

class ArrivalTest : public ArenaNav, public testing::WithParamInterface<Arrival> {};

TEST_P(ArrivalTest, AgentGoesAroundTheWallAndStopsWithinStoppingDistance) {
  AgentDesc desc;
  desc.stoppingDistance = GetParam().stoppingDistance;
  const AgentId agent = Add({0, 0, -6}, desc);
  const glm::vec3 goal(0, 0, 6);
  ASSERT_TRUE(nav_.SetDestination(agent, goal));

  // About 22 units around the wall end at 5 units/s: 600 ticks (12 s) is plenty.
  int ticks = 0;
  // The loop ends on the first tick that reports arrival, so the position checked afterwards is
  // where the agent stopped. The wall is checked on every tick, as a cut corner would not show in
  // the final position.
  for (; ticks < 600 && !nav_.HasArrived(agent); ++ticks) {
    nav_.Update(kDt);
    const glm::vec3 p = nav_.AgentPosition(agent);
    // Clearance from the wall's footprint (x in [-8, 8], z in [-0.5, 0.5]) is the radius.
    const glm::vec2 outside(std::max(std::abs(p.x) - 8.0f, 0.0f),
                            std::max(std::abs(p.z) - 0.5f, 0.0f));
    // The vector is zero inside the footprint and otherwise reaches from its nearest edge or
    // corner to the agent. At (8.6, 0.8) it is (0.6, 0.3), length 0.67, which fails. The limit is
    // 0.9 rather than the radius of 1 to leave a little slack.
    ASSERT_GT(glm::length(outside), 0.9f) << "cut into the wall at tick " << ticks << ": " << p.x
                                          << ", " << p.z;
  }
  ASSERT_TRUE(nav_.HasArrived(agent)) << "not there after " << ticks << " ticks";
  // A stopping distance of 0 cannot be met exactly in floating point, so arrival within 0.05 is
  // accepted.
  const float stop = std::max(GetParam().stoppingDistance, 0.05f);
  const float arrived = Distance2D(nav_.AgentPosition(agent), goal);
  EXPECT_LE(arrived, stop);
  // The allowance is two ticks of travel, 5 * 0.02 * 2 = 0.2. With a stopping distance of 1 the
  // agent must end between 0.8 and 1.0 from the goal.
  EXPECT_GE(arrived, stop - 5.0f * kDt * 2.0f) << "stopped at the stopping distance, not short";

  for (int i = 0; i < 50; ++i) nav_.Update(kDt);
  EXPECT_NEAR(Distance2D(nav_.AgentPosition(agent), goal), arrived, 1e-3f) << "stays stopped";
  EXPECT_LT(glm::length(nav_.AgentVelocity(agent)), 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Navigation, ArrivalTest,
                         testing::Values(Arrival{"ExactlyThere", 0.0f}, Arrival{"OneUnit", 1.0f},
                                         Arrival{"ThreeUnits", 3.0f}),
                         [](const auto& p) { return std::string(p.param.name); });

class TurningTest : public ArenaNav, public testing::WithParamInterface<float> {};

TEST_P(TurningTest, HeadingTurnsTowardsTheMotionAtTheTurningSpeed) {
  AgentDesc desc;
  desc.turnSpeed = GetParam();
  desc.yawDegrees = 0.0f;  // facing +Z; the goal lies behind
  const AgentId agent = Add({-14, 0, 8}, desc);
  ASSERT_TRUE(nav_.SetDestination(agent, {-14, 0, -12}));

  float yaw = nav_.AgentYawDegrees(agent);
  float turned = 0.0f;
  for (int i = 0; i < 25; ++i) {  // 0.5 s
    nav_.Update(kDt);
    const float now = nav_.AgentYawDegrees(agent);
    // The remainder folds the difference into -180 to 180, so a step from 359 to 1 degree counts
    // as 2 and not 358.
    const float step = std::abs(std::remainder(now - yaw, 360.0f));
    // At 90 degrees per second a tick may turn 1.8 degrees, at 360 it may turn 7.2.
    ASSERT_LE(step, GetParam() * kDt + 1e-3f) << "tick " << i;
    turned += step;
    yaw = now;
  }
  // Half a second gives 45 degrees at 90 per second, and at 360 per second exactly the 180 needed
  // to face the goal. The steps were added without sign, so overshooting and swinging back would
  // raise the sum.
  EXPECT_NEAR(turned, std::min(GetParam() * 0.5f, 180.0f), 2.0f);

  const glm::vec3 heading = nav_.AgentHeading(agent);
  EXPECT_NEAR(heading.x, std::sin(glm::radians(yaw)), 1e-5f);
  EXPECT_NEAR(heading.z, std::cos(glm::radians(yaw)), 1e-5f);

  for (int i = 0; i < 75; ++i) nav_.Update(kDt);  // 2 s in total: both speeds are aligned
  const glm::vec3 v = nav_.AgentVelocity(agent);
  // This also guards the normalize below, which has no valid result for a zero velocity.
  ASSERT_GT(glm::length(v), 1.0f);
  // A dot product of 0.995 allows about 5.7 degrees between heading and motion.
  EXPECT_GT(glm::dot(nav_.AgentHeading(agent), glm::normalize(glm::vec3(v.x, 0, v.z))), 0.995f);
}

INSTANTIATE_TEST_SUITE_P(Navigation, TurningTest, testing::Values(90.0f, 360.0f),
                         [](const auto& p) {
                           return "DegreesPerSecond" + std::to_string(int(p.param));
                         });

// The steps build on one another: the same agent and destination are carried through stop, push,
// resume, warp, rebuild and removal, and the destination is set only once while the agent exists.
TEST_F(ArenaNav, StoppedAgentHoldsStillAndResumesWarpAndRemoval) {
  const AgentId agent = Add({-15, 0, -15});
  const glm::vec3 goal(-15, 0, -5);
  ASSERT_TRUE(nav_.SetDestination(agent, goal));
  // The goal is 10 units away, two seconds of walking, so after one second the agent is still
  // under way when it is stopped.
  for (int i = 0; i < 50; ++i) nav_.Update(kDt);
  ASSERT_GT(glm::length(nav_.AgentVelocity(agent)), 1.0f);

  nav_.SetStopped(agent, true);
  const glm::vec3 held = nav_.AgentPosition(agent);
  // No update runs between the stop and this check, so the call itself must clear the velocity.
  EXPECT_EQ(glm::length(nav_.AgentVelocity(agent)), 0.0f) << "halts at once";
  for (int i = 0; i < 50; ++i) nav_.Update(kDt);
  EXPECT_LT(glm::distance(nav_.AgentPosition(agent), held), 1e-3f);
  // The crowd pushes overlapping agents apart; a stopped one is not among those it moves.
  const AgentId neighbour = Add(held + glm::vec3(0.5f, 0, 0));
  for (int i = 0; i < 50; ++i) nav_.Update(kDt);
  EXPECT_LT(glm::distance(nav_.AgentPosition(agent), held), 1e-3f) << "its neighbour pushed it";
  EXPECT_GT(Distance2D(nav_.AgentPosition(neighbour), held), 1.0f) << "the neighbour made way";
  // The neighbour goes before the agent resumes, so it cannot stand in the way, and the agent
  // count at the end can drop to zero.
  nav_.RemoveAgent(neighbour);

  nav_.SetStopped(agent, false);
  for (int i = 0; i < 50; ++i) nav_.Update(kDt);
  EXPECT_GT(glm::distance(nav_.AgentPosition(agent), held), 1.0f) << "resumed";

  ASSERT_TRUE(nav_.Warp(agent, {-5, 0.3f, -15}));
  EXPECT_LT(Distance2D(nav_.AgentPosition(agent), {-5, 0, -15}), 1e-3f);
  EXPECT_EQ(glm::length(nav_.AgentVelocity(agent)), 0.0f);
  // From (-5, -15) to the goal is about 14.1 units, some 2.8 seconds or 141 ticks at full speed,
  // so 400 ticks leave ample room.
  for (int i = 0; i < 400 && !nav_.HasArrived(agent); ++i) nav_.Update(kDt);
  EXPECT_TRUE(nav_.HasArrived(agent)) << "the destination survived the warp";

  // A rebuild keeps agents where they are.
  const glm::vec3 before = nav_.AgentPosition(agent);
  ASSERT_TRUE(nav_.Build(Arena()));
  ASSERT_TRUE(nav_.IsValid(agent));
  EXPECT_LT(glm::distance(nav_.AgentPosition(agent), before), 1e-3f);

  nav_.RemoveAgent(agent);
  EXPECT_FALSE(nav_.IsValid(agent));
  EXPECT_EQ(nav_.AgentCount(), 0u);
  LogCapture cap;
  nav_.SetDestination(agent, goal);
  EXPECT_TRUE(cap.Contains(LogLevel::Error, "null or stale"));
  EXPECT_TRUE(nav_.AddAgent({30, 0, 30}, AgentDesc{}).IsNull());
  EXPECT_TRUE(cap.Contains(LogLevel::Error, "not near the navigation mesh"));
}

struct FailedBuild {
  const char* name;
  // The geometry is made by a function, so it is built when the test runs and not when the cases
  // are registered.
  std::function<NavGeometry()> geometry;
  std::function<void(NavMeshSettings&)> tweak;
  const char* logged;
};

class FailedBuildTest : public testing::TestWithParam<FailedBuild> {};

TEST_P(FailedBuildTest, LogsAndLeavesAnEmptyUsableMesh) {
  NavigationWorld nav;
  // Starting from a good mesh with an agent on it shows that the failed build discards both,
  // instead of leaving the old ones in place.
  ASSERT_TRUE(nav.Build(Arena()));
  const AgentId agent = nav.AddAgent({5, 0, 5}, AgentDesc{});
  ASSERT_FALSE(agent.IsNull());

  NavMeshSettings settings;
  // A case that gives nullptr holds an empty function, and calling that would throw.
  if (GetParam().tweak) GetParam().tweak(settings);
  {
    LogCapture cap;
    EXPECT_FALSE(nav.Build(GetParam().geometry(), settings));
    EXPECT_TRUE(cap.Contains(LogLevel::Error, GetParam().logged))
        << "expected an error containing \"" << GetParam().logged << "\"";
    EXPECT_FALSE(nav.HasMesh());
    EXPECT_FALSE(nav.FindNearest({5, 0, 5}, 2.0f));
    EXPECT_FALSE(nav.IsValid(agent)) << "no mesh, no agents";
    EXPECT_TRUE(nav.AddAgent({5, 0, 5}, AgentDesc{}).IsNull());
    // There is nothing to compare here: an update without a mesh has only to return.
    nav.Update(kDt);
  }
  ASSERT_TRUE(nav.Build(Arena(), NavMeshSettings{}));
  EXPECT_TRUE(nav.FindNearest({5, 0, 5}, 2.0f));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each case breaks one thing. The narrow ground is 1.6 wide, less than the 2 units that an agent
// of radius 1 needs between the two edges. The huge grid divides a 40 unit side into 4000 cells of
// 0.01, 16 million in plan.
INSTANTIATE_TEST_SUITE_P(
    Navigation, FailedBuildTest,
    testing::Values(
        FailedBuild{"Empty", [] { return NavGeometry{}; }, nullptr, "at least one triangle"},
        FailedBuild{"NaNVertex",
                    [] {
                      NavGeometry g = Arena();
                      g.vertices[4].y = kNaN;
                      return g;
                    },
                    nullptr, "not finite"},
        FailedBuild{"IndexOutOfRange",
                    [] {
                      NavGeometry g = Arena();
                      // Three boxes use 108 indices, so they cannot have anywhere near 100000
                      // vertices.
                      g.indices[7] = 100000;
                      return g;
                    },
                    nullptr, "past the"},
        FailedBuild{"OnlyObstacles",
                    [] {
                      NavGeometry g;
                      g.AddBox({0, 1, 0}, {5, 1, 5}, Yaw(0), true);
                      return g;
                    },
                    nullptr, "no walkable area"},
        FailedBuild{"GroundNarrowerThanAgent",
                    [] {
                      NavGeometry g;
                      g.AddBox({0, -0.5f, 0}, {0.8f, 0.5f, 20});
                      return g;
                    },
                    nullptr, "no walkable area"},
        FailedBuild{"ZeroCellSize", [] { return Arena(); },
                    [](NavMeshSettings& s) { s.cellSize = 0; }, "cellSize"},
        FailedBuild{"HugeGrid", [] { return Arena(); },
                    [](NavMeshSettings& s) { s.cellSize = 0.01f; }, "too large"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(NavigationInput, BadAgentsAndQueriesLogAndReturnNothing) {
  NavigationWorld nav;
  // One capture gathers the messages of the whole test, so each check looks for a text that
  // belongs to its own failure.
  LogCapture cap;
  EXPECT_FALSE(nav.FindNearest({0, 0, 0}, 2.0f)) << "no mesh yet";
  EXPECT_TRUE(nav.AddAgent({0, 0, 0}, AgentDesc{}).IsNull());
  EXPECT_TRUE(cap.Contains(LogLevel::Error, "Build one first"));

  ASSERT_TRUE(nav.Build(Arena()));
  EXPECT_FALSE(nav.FindNearest({0, 0, 0}, -1.0f));
  EXPECT_TRUE(cap.Contains(LogLevel::Error, "maxDistance >= 0"));
  AgentDesc tooWide;
  tooWide.radius = 5.0f;  // above maxAgentRadius
  EXPECT_TRUE(nav.AddAgent({5, 0, 5}, tooWide).IsNull());
  EXPECT_TRUE(cap.Contains(LogLevel::Error, "radius must be in"));
  NavGeometry g;
  // The height's half extent is 0, and the refusal must leave the geometry untouched, not half
  // filled.
  g.AddBox({0, 0, 0}, {1, 0, 1});
  EXPECT_TRUE(g.indices.empty());
  EXPECT_TRUE(cap.Contains(LogLevel::Error, "half extents > 0"));
}

}  // namespace
