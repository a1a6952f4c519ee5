// Pool hot path: handing out and taking back a preloaded pooled template in steady state.
#include <benchmark/benchmark.h>

#include <memory>

#include "alloc_counter.h"
#include "pickups/pool_manager.h"
#include "pickups/register_components.h"
#include "platform/engine.h"

namespace {

using namespace platform;
using tanks::PoolManager;

// A projectile-like payload: handles both notifications and runs every frame.
struct BenchShell : Component {
  static constexpr std::string_view kTypeName = "BenchPoolShell";
  int spawns = 0;
  float travelled = 0.f;
  void OnSpawn() { ++spawns; }
  void OnDespawn() { travelled = 0.f; }
  void Update() override { travelled += 1.f; }
  template <class B>
  static void Describe(B& t) {
    t.Message("OnSpawn", &BenchShell::OnSpawn).Message("OnDespawn", &BenchShell::OnDespawn);
  }
};

std::shared_ptr<const Content> BenchContent() {
  tanks::RegisterPickupComponents();
  RegisterComponent<BenchShell>();
  auto content = std::make_shared<Content>();
  content->AddTemplateJson(R"({"name": "Shell", "components": [{"type": "BenchPoolShell"}],
      "children": [{"name": "Trail"}, {"name": "Body", "children": [{"name": "Glow"}]}]})");
  content->AddSceneJson("Arena", R"({"objects": [
      {"name": "Pools", "components": [{"type": "PoolManager"}]},
      {"name": "ShellPool", "components": [{"type": "Pool", "template": "Shell", "preLoad": 8}]}]})");
  return content;
}

// Every preloaded instance handed out once and a frame run, so their components have started:
// the state a match reaches within its first seconds.
void WarmUp(World& world, const Template* shell) {
  Object* out[8];
  for (Object*& o : out) o = PoolManager::Spawn(world, shell, Vec3(0.f), IdentityRotation());
  world.RunFrame(1.0 / 60.0);
  for (Object* o : out) PoolManager::Despawn(world, o);
  // The first timed take-back starts the pool's one routine (its frame is allocated once).
  PoolManager::Despawn(world, PoolManager::Spawn(world, shell, Vec3(0.f), IdentityRotation()), 0.01f);
  world.Step(0.1);
}

// PoolManager.Spawn + PoolManager.Despawn(x, 0) of a preloaded template.
void BM_Pool_SpawnDespawn(benchmark::State& state) {
  World world(BenchContent());
  world.LoadScene("Arena");
  const Template* shell = world.content().FindTemplate("Shell");
  WarmUp(world, shell);
  const Vec3 muzzle{1.f, 0.5f, 2.f};
  const Quat aim = Euler(0.f, 45.f, 0.f);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    Object* o = PoolManager::Spawn(world, shell, muzzle, aim);
    PoolManager::Despawn(world, o);
    benchmark::DoNotOptimize(o);
  }
  state.counters["allocs_per_iter"] =
      static_cast<double>(bench::AllocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Pool_SpawnDespawn);

// A timed take-back one frame later, with the frame that checks and performs it.
void BM_Pool_TimedDespawnFrame(benchmark::State& state) {
  World world(BenchContent());
  world.LoadScene("Arena");
  const Template* shell = world.content().FindTemplate("Shell");
  WarmUp(world, shell);
  constexpr double kFrame = 1.0 / 60.0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    Object* o = PoolManager::Spawn(world, shell, Vec3(0.f), IdentityRotation());
    PoolManager::Despawn(world, o, static_cast<float>(kFrame));
    world.RunFrame(kFrame);
    benchmark::DoNotOptimize(o);
  }
  state.counters["allocs_per_iter"] =
      static_cast<double>(bench::AllocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Pool_TimedDespawnFrame);

}  // namespace
