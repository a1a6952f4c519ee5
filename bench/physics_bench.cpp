// Physics costs of one battle tick: a 40 x 40 arena with 30 walls, 16 tanks driven around
// (dynamic upright boxes moved with MoveTo) and 64 shells in flight (dynamic trigger spheres
// under gravity, relaunched when they hit something, as a pooled projectile would be).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "alloc_counter.h"
#include "arena_layout.h"
#include "platform/physics.h"

namespace {

using namespace platform;

constexpr float kDt = 0.02f;
constexpr uint32_t kShellLayer = 9;

glm::quat YawQuat(float degrees) {
  return glm::angleAxis(glm::radians(degrees), glm::vec3(0, 1, 0));
}

class Battle {
 public:
  Battle() : layout_(bench::MakeArena()) {
    world_.SetLayerName(kShellLayer, "Shells");
    world_.SetLayersCollide(kShellLayer, kShellLayer, false);

    BodyDesc ground;
    ground.shapes = {ShapeDesc::Box({20, 0.5f, 20})};
    ground.position = {0, -0.5f, 0};
    world_.CreateBody(ground);
    for (const bench::ArenaWall& w : layout_.walls) {
      BodyDesc wall;
      wall.shapes = {ShapeDesc::Box(w.halfExtents)};
      wall.position = w.center;
      wall.rotation = YawQuat(w.yawDegrees);
      world_.CreateBody(wall);
    }
    for (std::size_t i = 0; i < layout_.spawns.size(); ++i) {
      BodyDesc tank;
      tank.type = BodyType::Dynamic;
      tank.shapes = {ShapeDesc::Box({0.75f, 0.6f, 1.0f})};
      tank.position = layout_.spawns[i] + glm::vec3(0, 0.65f, 0);
      tank.mass = 10.0f;
      tank.layer = kPlayerLayer;
      tank.linearFactor = {1, 0, 1};
      tank.angularFactor = {0, 1, 0};
      tank.linearDamping = 0.5f;
      tanks_.push_back({world_.CreateBody(tank), float(i) * 37.0f, i % 2 ? 40.0f : -40.0f});
    }
    for (int i = 0; i < 64; ++i) {
      BodyDesc shell;
      shell.type = BodyType::Dynamic;
      shell.shapes = {ShapeDesc::Sphere(0.2f)};
      shell.mass = 0.5f;
      shell.layer = kShellLayer;
      shell.trigger = true;
      shells_.push_back(world_.CreateBody(shell));
      Launch(shells_.back(), i);
    }
  }

  // One game tick: drive, relaunch what hit something, step.
  void Tick() {
    for (Tank& t : tanks_) {
      const glm::vec3 p = world_.GetPosition(t.body);
      // Turn steadily; head back to the middle near the rim.
      if (std::abs(p.x) > 16.0f || std::abs(p.z) > 16.0f) {
        t.yaw = glm::degrees(std::atan2(-p.x, -p.z));
      } else {
        t.yaw += t.turnRate * kDt;
      }
      const glm::quat r = YawQuat(t.yaw);
      world_.MoveTo(t.body, p + r * glm::vec3(0, 0, 6.0f * kDt), r);
    }
    for (const TriggerEvent& e : world_.TriggerEnters()) {
      if (world_.GetLayer(e.trigger) == kShellLayer) Launch(e.trigger, next_++);
    }
    world_.Step(kDt);
  }

  PhysicsWorld& World() { return world_; }
  glm::vec3 TankPosition(std::size_t i) {
    return world_.GetPosition(tanks_[i % tanks_.size()].body);
  }

 private:
  struct Tank {
    BodyId body;
    float yaw;
    float turnRate;  // degrees per second
  };

  // Fired from a tank's muzzle along its heading, slightly upwards.
  void Launch(BodyId shell, int n) {
    const Tank& from = tanks_[std::size_t(n) % tanks_.size()];
    const glm::quat r = YawQuat(from.yaw + float(n % 7) * 10.0f);
    const glm::vec3 forward = r * glm::vec3(0, 0, 1);
    world_.SetPose(shell, world_.GetPosition(from.body) + forward * 1.6f + glm::vec3(0, 0.9f, 0),
                   r);
    world_.SetLinearVelocity(shell, forward * 18.0f + glm::vec3(0, 4.0f + float(n % 5), 0));
  }

  bench::ArenaLayout layout_;
  PhysicsWorld world_;
  std::vector<Tank> tanks_;
  std::vector<BodyId> shells_;
  int next_ = 0;
};

void BM_Physics_Step(benchmark::State& state) {
  Battle battle;
  for (int i = 0; i < 200; ++i) battle.Tick();  // warm up: pairs, manifolds, event buffers
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) battle.Tick();
  state.counters["allocs_per_step"] =
      double(bench::AllocationCount() - before) / double(state.iterations());
}
BENCHMARK(BM_Physics_Step)->Unit(benchmark::kMicrosecond);

// The explosion query: tanks within 6 units of a blast, at the tanks' own positions.
void BM_Physics_OverlapSphere(benchmark::State& state) {
  Battle battle;
  for (int i = 0; i < 200; ++i) battle.Tick();
  std::vector<glm::vec3> centers;
  for (std::size_t i = 0; i < 16; ++i) centers.push_back(battle.TankPosition(i));
  std::vector<BodyId> found;
  found.reserve(64);
  std::size_t n = 0, hits = 0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    battle.World().OverlapSphere(centers[n++ % centers.size()], 6.0f, LayerBit(kPlayerLayer),
                                 found);
    hits += found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["allocs_per_query"] =
      double(bench::AllocationCount() - before) / double(state.iterations());
  state.counters["hits_per_query"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_Physics_OverlapSphere)->Unit(benchmark::kMicrosecond);

}  // namespace
