// Engine frame-loop costs: per-frame hooks over many objects, starting and resuming many
// routines.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "platform/engine.h"

namespace {

using namespace platform;

struct Spinner : Component {
  float angle = 0.f;
  void Update() override { angle += 1.f; }
};

// One frame over 10,000 objects, each with a trivial per-frame hook.
void BM_Engine_Frame10kObjects(benchmark::State& state) {
  World world;
  for (int i = 0; i < 10000; ++i) world.CreateObject("o")->AddComponent<Spinner>();
  world.Step(0.1);  // warm up: Start, list capacities
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) world.RunFrame(1.0 / 60.0);
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::AllocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Engine_Frame10kObjects)->Unit(benchmark::kMicrosecond);

struct Waiter : Component {};

Routine WaitForever(int* wakes) {
  for (;;) {
    co_await NextFrame{};
    ++*wakes;
  }
}

Routine Tick(int* wakes) {
  for (;;) {
    co_await WaitSeconds{0.0};
    ++*wakes;
  }
}

// Resuming 10,000 routines that each wait one frame (NextFrame) or zero game seconds.
void BM_Engine_Resume10kRoutines(benchmark::State& state) {
  World world;
  int wakes = 0;
  auto* owner = world.CreateObject("owner")->AddComponent<Waiter>();
  for (int i = 0; i < 10000; ++i) {
    owner->StartRoutine(state.range(0) == 0 ? WaitForever(&wakes) : Tick(&wakes));
  }
  world.Step(0.1);
  const uint64_t before = bench::AllocationCount();
  wakes = 0;
  for (auto _ : state) world.RunFrame(1.0 / 60.0);
  state.counters["resumes_per_frame"] =
      static_cast<double>(wakes) / static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::AllocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Engine_Resume10kRoutines)->Arg(0)->Arg(1)->ArgName("timed")->Unit(benchmark::kMicrosecond);

Routine WaitOneFrame() { co_await NextFrame{}; }

// A routine started, woken once and ended, over and over (a pickup's respawn wait, a bot's
// respawn): its frame is reused, so after the first it costs no allocation.
void BM_Engine_StartShortRoutine(benchmark::State& state) {
  World world;
  auto* owner = world.CreateObject("owner")->AddComponent<Waiter>();
  owner->StartRoutine(WaitOneFrame());
  world.Step(0.1);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    owner->StartRoutine(WaitOneFrame());
    world.RunFrame(1.0 / 60.0);
  }
  state.counters["allocs_per_start"] =
      static_cast<double>(bench::AllocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Engine_StartShortRoutine);

struct Payload : Component {
  int spawns = 0;
  void OnSpawn() { ++spawns; }
  template <class B>
  static void Describe(B& t) {
    t.Message("OnSpawn", &Payload::OnSpawn);
  }
};

// Activating an object tree, notifying it and deactivating it again: the pool's hot path.
void BM_Engine_ActivateNotifyDeactivate(benchmark::State& state) {
  World world;
  Object* root = world.CreateObject("shell");
  root->AddComponent<Payload>();
  for (int i = 0; i < 3; ++i) world.CreateObject("part", root)->AddComponent<Spinner>();
  root->SetActive(false);
  world.Step(0.1);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    root->SetActive(true);
    root->Notify("OnSpawn");
    root->SetActive(false);
  }
  state.counters["allocs_per_iter"] =
      static_cast<double>(bench::AllocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Engine_ActivateNotifyDeactivate);

}  // namespace
