// The navigation components in a running World: the surface builds the mesh from the
// scene's static boxes, agents walk round walls to their goal and stop there, code can stop,
// disable and move them, and a failed build leaves a world that still runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/navigation/nav_components.h"
#include "platform/navigation/navigation_system.h"
#include "platform/physics/colliders.h"

namespace platform {
namespace {

constexpr double kFrame = 1.0 / 60.0;
constexpr int kGroundLayer = 10;
constexpr int kWallLayer = 9;
const Vec3 kStart{0, 0, -8};
const Vec3 kGoal{0, 0, 8};

// A 40 x 40 ground with its top at y = 0 and a wall 16 long, 2 high and 1 thick across
// z = 0, between the agent's start and its goal. On the goal lie boxes that are not level
// geometry (a trigger, a moving crate, a switched-off collider, an inactive object): if any
// of them cut the mesh, the goal could not be reached.
std::string ArenaJson(int groundLayer = kGroundLayer, int walkableLayers = 0) {
  return R"({"objects": [
    {"name": "Ground", "layer": )" + std::to_string(groundLayer) + R"(, "position": [0, -0.5, 0],
     "components": [{"type": "BoxCollider", "size": [40, 1, 40]}]},
    {"name": "Wall", "layer": 9, "position": [0, 1, 0],
     "components": [{"type": "BoxCollider", "size": [16, 2, 1]}]},
    {"name": "Zone", "position": [0, 1, 8],
     "components": [{"type": "BoxCollider", "isTrigger": true, "size": [3, 2, 3]}]},
    {"name": "Crate", "position": [0, 0.5, 8],
     "components": [{"type": "BoxCollider", "size": [2, 1, 2]},
                    {"type": "Rigidbody", "isKinematic": true}]},
    {"name": "Off", "position": [0, 0.5, 8],
     "components": [{"type": "BoxCollider", "enabled": false, "size": [2, 1, 2]}]},
    {"name": "Hidden", "active": false, "position": [0, 0.5, 8],
     "components": [{"type": "BoxCollider", "size": [2, 1, 2]}]},
    {"name": "Navigation",
     "components": [{"type": "NavMeshSurface", "walkableLayers": )" +
         std::to_string(walkableLayers) + R"(}]},
    {"name": "Agent", "position": [0, 0, -8],
     "components": [{"type": "NavMeshAgent", "speed": 6, "acceleration": 20,
                     "stoppingDistance": 0.5}]}]})";
}

void RegisterTypes() {
  RegisterPhysicsComponents();
  RegisterNavigationComponents();
}

// Content from a folder whose build.json names the Ground and Wall layers, plus an empty
// second scene.
std::shared_ptr<const Content> FolderContent(const std::string& arena) {
  RegisterTypes();
  static int serial = 0;
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("nav_components_" + std::to_string(++serial));
  std::filesystem::create_directories(dir / "scenes");
  std::ofstream(dir / "build.json")
      << R"({"scenes": ["scenes/Arena.json"], "layers": {"Wall": 9, "Ground": 10}})";
  std::ofstream(dir / "scenes" / "Arena.json") << arena;
  auto content = Content::LoadFolder(dir.string());
  EXPECT_TRUE(content.has_value());
  if (!content) return std::make_shared<Content>();
  EXPECT_TRUE(content->AddSceneJson("Empty", R"({"objects": [{"name": "Nothing"}]})"));
  return std::make_shared<Content>(std::move(*content));
}

// Inline content: only the Default and Player layers have names.
std::shared_ptr<const Content> InlineContent(const std::string& arena) {
  RegisterTypes();
  auto content = std::make_shared<Content>();
  EXPECT_TRUE(content->AddSceneJson("Arena", arena));
  return content;
}

std::unique_ptr<World> LoadArena(std::shared_ptr<const Content> content) {
  auto world = std::make_unique<World>(std::move(content));
  EXPECT_TRUE(world->LoadScene("Arena"));
  return world;
}

NavMeshAgent* AgentOf(World& world) {
  Object* o = world.FindByName("Agent");
  return o ? o->GetComponent<NavMeshAgent>() : nullptr;
}

float Distance2D(const Vec3& a, const Vec3& b) { return glm::length(Vec2(a.x - b.x, a.z - b.z)); }

// The wall's footprint, exactly: the agent stands on the ground, under the wall's top.
bool InsideWall(const Vec3& p) { return std::abs(p.x) <= 8.f && std::abs(p.z) <= 0.5f; }

// Runs frames until the agent arrives; false when it has not within `seconds`.
bool RunUntilArrived(World& world, NavMeshAgent& agent, double seconds) {
  for (int frame = 0; frame < static_cast<int>(seconds / kFrame); ++frame) {
    world.Step(kFrame);
    if (agent.HasArrived()) return true;
  }
  return false;
}

TEST(NavComponents, AgentGoesRoundTheWallAndStopsBehindIt) {
  LogCapture log;
  auto world = LoadArena(FolderContent(ArenaJson()));
  NavMeshAgent* agent = AgentOf(*world);
  ASSERT_NE(agent, nullptr);
  Object& tank = agent->object();
  // The surface builds when it starts, on the first frame; the destination waits for it.
  EXPECT_FALSE(agent->isOnNavMesh());
  EXPECT_FALSE(agent->SetDestination(kGoal));
  EXPECT_TRUE(agent->hasDestination());

  float widestTurn = 0.f;
  bool arrived = false;
  // The way round the wall is about 25 units: just over 4 s at 6 units per second.
  for (int frame = 0; frame < 600 && !arrived; ++frame) {
    world->Step(kFrame);
    ASSERT_TRUE(agent->isOnNavMesh()) << "frame " << frame;
    const Vec3 p = tank.position();
    ASSERT_FALSE(InsideWall(p)) << "frame " << frame << " at " << p.x << ", " << p.z;
    EXPECT_NEAR(p.y, 0.f, 0.3f) << "frame " << frame;
    EXPECT_NEAR(glm::dot(tank.up(), kUp), 1.f, 1e-4f) << "the heading is a pure yaw";
    widestTurn = std::max(widestTurn, std::abs(DeltaAngle(0.f, YawOf(tank.rotation()))));
    arrived = agent->HasArrived();
  }
  ASSERT_TRUE(arrived);
  EXPECT_LE(Distance2D(tank.position(), kGoal), 0.5f + 1e-3f);
  EXPECT_GT(widestTurn, 30.f) << "it turned to get round the wall";

  const Vec3 rest = tank.position();
  world->Step(1.0);
  EXPECT_LT(Distance2D(tank.position(), rest), 1e-3f);
  EXPECT_LT(glm::length(agent->velocity()), 1e-3f);
  EXPECT_FALSE(log.Contains(LogLevel::Error, "")) << log.Lines().front().text;
}

// An agent on a dynamic body drives the body, and physics has the last word: the crate on
// its goal (moving, so not cut from the mesh, and kinematic, so it never yields) stops it,
// and the agent stays with the body instead of running on to the goal through the crate.
TEST(NavComponents, AgentDrivesItsDynamicBodyAndFollowsWhereItWent) {
  std::string arena = ArenaJson();
  const std::string plain = R"("components": [{"type": "NavMeshAgent", "speed": 6, "acceleration": 20,)";
  ASSERT_NE(arena.find(plain), std::string::npos);
  arena.replace(arena.find(plain), plain.size(),
                R"("components": [{"type": "Rigidbody", "mass": 10, "keepUpright": true, "keepOnGround": true},
                                  {"type": "BoxCollider", "size": [1, 1, 1], "center": [0, 0.6, 0]},
                                  {"type": "NavMeshAgent", "speed": 6, "acceleration": 20,)");
  auto world = LoadArena(FolderContent(arena));
  NavMeshAgent* agent = AgentOf(*world);
  ASSERT_NE(agent, nullptr);
  Object& tank = agent->object();
  world->Step(kFrame);
  ASSERT_TRUE(agent->SetDestination(kGoal));
  float straying = 0.f;
  for (int frame = 0; frame < 8 * 60; ++frame) {
    world->Step(kFrame);
    const Vec3 p = tank.position();
    ASSERT_FALSE(InsideWall(p)) << "frame " << frame;
    // The crate fills |x|, |z - 8| <= 1; the body is 0.5 from its centre to its sides.
    ASSERT_FALSE(std::abs(p.x) < 1.45f && std::abs(p.z - 8.f) < 1.45f) << "in the crate at frame " << frame;
    straying = std::max(straying, Distance2D(agent->nextPosition(), p));
  }
  EXPECT_GT(tank.position().z, 5.f) << "it went round the wall towards the goal";
  EXPECT_FALSE(agent->HasArrived()) << "the agent ran on without its body";
  EXPECT_LT(straying, 0.2f) << "the agent is never more than a frame's drive from its body";
}

struct WalkableCase {
  const char* name;
  bool groundNamed;    // the content names layer 10 "Ground"
  int groundLayer;     // the layer of the ground box
  int walkableLayers;  // the surface's field
  bool builds;
  friend void PrintTo(const WalkableCase& c, std::ostream* os) { *os << c.name; }
};

class NavWalkableLayers : public testing::TestWithParam<WalkableCase> {};

TEST_P(NavWalkableLayers, PicksTheGroundBoxes) {
  const WalkableCase& c = GetParam();
  LogCapture log;
  const std::string arena = ArenaJson(c.groundLayer, c.walkableLayers);
  auto world = LoadArena(c.groundNamed ? FolderContent(arena) : InlineContent(arena));
  world->Step(kFrame);
  EXPECT_EQ(NavigationSystem::Of(*world).HasMesh(), c.builds);
  EXPECT_EQ(AgentOf(*world)->isOnNavMesh(), c.builds);
  EXPECT_EQ(log.Contains(LogLevel::Error, "NavMeshSurface on 'Navigation'"), !c.builds);
}

INSTANTIATE_TEST_SUITE_P(
    NavComponents, NavWalkableLayers,
    testing::Values(
        WalkableCase{"ContentsGroundLayer", true, kGroundLayer, 0, true},
        WalkableCase{"DefaultLayerWhenNoGroundIsNamed", false, 0, 0, true},
        WalkableCase{"UnnamedGroundLayerIsNotWalkable", false, kGroundLayer, 0, false},
        WalkableCase{"ExplicitMask", false, kGroundLayer, 1 << kGroundLayer, true},
        WalkableCase{"ExplicitMaskWithoutTheGround", true, kGroundLayer, 1 << kWallLayer, false}),
    [](const auto& p) { return std::string(p.param.name); });

struct SampleCase {
  const char* name;
  Vec3 point;
  bool found;
  friend void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }
};

class NavSamplePosition : public testing::TestWithParam<SampleCase> {};

TEST_P(NavSamplePosition, FindsTheMeshWithinTwoUnitsOnly) {
  const SampleCase& c = GetParam();
  auto world = LoadArena(FolderContent(ArenaJson()));
  EXPECT_FALSE(NavigationSystem::SamplePosition(*world, c.point, 2.f).has_value())
      << "no mesh before the surface starts";
  world->Step(kFrame);
  const std::optional<Vec3> hit = NavigationSystem::SamplePosition(*world, c.point, 2.f);
  ASSERT_EQ(hit.has_value(), c.found);
  if (hit) {
    EXPECT_LE(glm::distance(*hit, c.point), 2.f + 1e-3f);
    EXPECT_NEAR(hit->y, 0.f, 0.3f);
    EXPECT_GE(std::abs(hit->z), 0.5f + 0.9f) << "the mesh keeps an agent radius off the wall";
  }
  // The surface goes with its scene, and so does the mesh.
  ASSERT_TRUE(world->LoadScene("Empty"));
  EXPECT_FALSE(NavigationSystem::SamplePosition(*world, c.point, 2.f).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    NavComponents, NavSamplePosition,
    testing::Values(SampleCase{"OnTheGround", {5, 0, 5}, true},
                    SampleCase{"AboveTheGround", {-6, 1.5f, 12}, true},
                    SampleCase{"InsideTheWall", {3, 1, 0}, true},
                    SampleCase{"PastTheEdge", {25, 0, 0}, false},
                    SampleCase{"HighAbove", {5, 5, 5}, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(NavComponents, StoppingDisablingAndDeactivatingHaltTheAgent) {
  auto world = LoadArena(FolderContent(ArenaJson()));
  world->Step(kFrame);
  NavMeshAgent* agent = AgentOf(*world);
  Object& tank = agent->object();
  NavigationWorld& nav = NavigationSystem::Of(*world).navigation();
  ASSERT_TRUE(agent->SetDestination(kGoal));
  world->Step(1.0);
  ASSERT_GT(glm::length(agent->velocity()), 4.f);
  // A changed field applies from the next frame.
  agent->speed = 2.f;
  world->Step(0.5);
  EXPECT_LE(glm::length(agent->velocity()), 2.f + 1e-3f);
  EXPECT_GT(glm::length(agent->velocity()), 1.f);

  // Stopped: halts at once and keeps the destination.
  agent->SetStopped(true);
  Vec3 held = tank.position();
  world->Step(0.5);
  EXPECT_LT(Distance2D(tank.position(), held), 1e-3f);
  EXPECT_TRUE(agent->hasDestination());
  agent->SetStopped(false);
  world->Step(0.5);
  EXPECT_GT(Distance2D(tank.position(), held), 0.5f);

  // Disabled: the crowd agent is gone and the object stays where it was.
  agent->SetEnabled(false);
  EXPECT_EQ(nav.AgentCount(), 0u);
  EXPECT_FALSE(agent->isOnNavMesh());
  held = tank.position();
  world->Step(1.0);
  EXPECT_EQ(tank.position(), held);

  // Enabled again: a new agent where the object is, at rest, without the old destination.
  agent->SetEnabled(true);
  EXPECT_EQ(nav.AgentCount(), 1u);
  EXPECT_TRUE(agent->isOnNavMesh());
  EXPECT_FALSE(agent->hasDestination());
  EXPECT_LT(Distance2D(tank.position(), held), 1e-3f);
  world->Step(1.0);
  EXPECT_LT(Distance2D(tank.position(), held), 1e-3f);

  // An inactive object has no agent either.
  tank.SetActive(false);
  EXPECT_EQ(nav.AgentCount(), 0u);
  tank.SetActive(true);
  EXPECT_EQ(nav.AgentCount(), 1u);
  ASSERT_TRUE(agent->SetDestination(kGoal));
  EXPECT_TRUE(RunUntilArrived(*world, *agent, 10.0));
  EXPECT_LE(Distance2D(tank.position(), kGoal), 0.5f + 1e-3f);
}

TEST(NavComponents, CodeCanMoveTheObject) {
  auto world = LoadArena(FolderContent(ArenaJson()));
  world->Step(kFrame);
  NavMeshAgent* agent = AgentOf(*world);
  Object& tank = agent->object();
  ASSERT_TRUE(agent->SetDestination(kGoal));
  world->Step(0.5);

  // A teleport by code takes the agent along instead of being undone.
  const Vec3 jump{12, 0, -12};
  tank.SetPosition(jump);
  world->Step(kFrame);
  EXPECT_LT(Distance2D(tank.position(), jump), 0.2f);
  EXPECT_LT(Distance2D(agent->nextPosition(), jump), 0.2f);

  // Without updatePosition the object stays put while the agent goes on by itself.
  agent->updatePosition = false;
  const Vec3 parked = tank.position();
  world->Step(1.0);
  EXPECT_EQ(tank.position(), parked);
  EXPECT_GT(Distance2D(agent->nextPosition(), parked), 2.f);
  EXPECT_GT(glm::length(agent->velocity()), 1.f);

  // Turned back on, the object joins its agent.
  agent->updatePosition = true;
  world->Step(kFrame);
  EXPECT_LT(Distance2D(tank.position(), agent->nextPosition()), 1e-4f);
  EXPECT_GT(Distance2D(tank.position(), parked), 2.f);

  // Warp moves both at once.
  ASSERT_TRUE(agent->Warp({-10, 0, 10}));
  EXPECT_LT(Distance2D(tank.position(), {-10, 0, 10}), 1e-3f);
  EXPECT_TRUE(RunUntilArrived(*world, *agent, 10.0));
}

TEST(NavComponents, FailedBuildLogsAndLeavesTheWorldUsable) {
  LogCapture log;
  // Nothing names a Ground layer here, so only the Default layer is walkable by default and
  // the ground box on layer 10 is an obstacle like the wall.
  auto world = LoadArena(InlineContent(ArenaJson()));
  NavMeshAgent* agent = AgentOf(*world);
  Object& tank = agent->object();
  world->Step(kFrame);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "NavMeshSurface on 'Navigation'"));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "no navigation mesh"));
  EXPECT_FALSE(NavigationSystem::SamplePosition(*world, kStart, 2.f).has_value());
  EXPECT_FALSE(agent->isOnNavMesh());
  EXPECT_FALSE(agent->SetDestination(kGoal));
  EXPECT_FALSE(agent->Warp(kStart));
  EXPECT_EQ(agent->velocity(), Vec3(0.f));
  world->Step(1.0);
  EXPECT_EQ(tank.position(), kStart);

  // Once a build succeeds the waiting agent is placed and heads for the destination it kept.
  auto* surface = world->FindByName("Navigation")->GetComponent<NavMeshSurface>();
  surface->walkableLayers = 1 << kGroundLayer;
  ASSERT_TRUE(surface->Rebuild());
  EXPECT_TRUE(agent->isOnNavMesh());
  EXPECT_TRUE(RunUntilArrived(*world, *agent, 10.0));
  EXPECT_LE(Distance2D(tank.position(), kGoal), 0.5f + 1e-3f);
}

}  // namespace
}  // namespace platform
