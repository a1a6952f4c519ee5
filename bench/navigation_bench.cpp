// Navigation cost of one game tick: 16 tank-sized agents crossing the 40 x 40 arena with
// 30 walls, each sent to another spawn point when it arrives.
#include <benchmark/benchmark.h>

#include <vector>

#include "alloc_counter.h"
#include "arena_layout.h"
#include "platform/navigation.h"

namespace {

using namespace platform;

constexpr float kDt = 0.02f;

void BM_Navigation_CrowdUpdate16(benchmark::State& state) {
  const bench::ArenaLayout layout = bench::MakeArena();
  NavGeometry geometry;
  geometry.AddBox({0, -0.5f, 0}, {20, 0.5f, 20});
  for (const bench::ArenaWall& w : layout.walls) {
    geometry.AddBox(w.center, w.halfExtents,
                    glm::angleAxis(glm::radians(w.yawDegrees), glm::vec3(0, 1, 0)), true);
  }
  NavigationWorld nav;
  if (!nav.Build(geometry)) {
    state.SkipWithError("navigation mesh build failed");
    return;
  }
  AgentDesc desc;
  desc.speed = 6.0f;
  desc.acceleration = 12.0f;
  desc.turnSpeed = 180.0f;
  desc.stoppingDistance = 1.0f;
  std::vector<AgentId> agents;
  std::vector<std::size_t> goal(layout.spawns.size());
  for (const glm::vec3& spawn : layout.spawns) agents.push_back(nav.AddAgent(spawn, desc));
  // The same 20 s episode over and over, so every run measures the same mix of open
  // driving, corners and jams in the middle.
  const auto restart = [&] {
    for (std::size_t i = 0; i < agents.size(); ++i) {
      nav.Warp(agents[i], layout.spawns[i]);
      goal[i] = (i * 7 + 5) % layout.spawns.size();
      nav.SetDestination(agents[i], layout.spawns[goal[i]]);
    }
  };
  restart();
  const auto tick = [&] {
    for (std::size_t i = 0; i < agents.size(); ++i) {
      if (nav.HasArrived(agents[i])) {
        goal[i] = (goal[i] + 5) % layout.spawns.size();
        nav.SetDestination(agents[i], layout.spawns[goal[i]]);
      }
    }
    nav.Update(kDt);
  };
  constexpr int kEpisodeTicks = 1000;
  for (int i = 0; i < kEpisodeTicks; ++i) tick();  // warm up the crowd's buffers
  restart();
  const uint64_t before = bench::AllocationCount();
  int ticks = 0;
  for (auto _ : state) {
    if (++ticks == kEpisodeTicks) {
      state.PauseTiming();
      restart();
      ticks = 0;
      state.ResumeTiming();
    }
    tick();
  }
  state.counters["allocs_per_update"] =
      double(bench::AllocationCount() - before) / double(state.iterations());
}
BENCHMARK(BM_Navigation_CrowdUpdate16)->Unit(benchmark::kMicrosecond);

}  // namespace
