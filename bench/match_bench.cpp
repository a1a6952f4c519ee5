// The host's cost of a running fight: eight tanks driving, turning and firing on a shipped
// battlefield, with about forty projectiles in flight. One frame of the host World, with all
// rules, physics and the serialisation of the replicated state included.
#include <benchmark/benchmark.h>

#include <cmath>

#include "alloc_counter.h"
#include "app/register_types.h"
#include "combat/bullet.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "platform/audio.h"
#include "platform/networking.h"

namespace {

using namespace platform;
using namespace tanks;

void BM_Match_HostTick8Tanks(benchmark::State& state) {
  RegisterAllComponentTypes();
  RegisterWavClips(FindContentFolder() + "/sounds");
  auto content = std::make_shared<Content>(std::move(*Content::LoadFolder(FindContentFolder())));
  World world(content);
  world.LoadScene("TDM_Desert");
  NetServerConfig offline;
  offline.listen = false;
  NetworkSystem& net = NetworkSystem::Of(world);
  net.StartServer(offline, "TDM_Desert");
  GameManager* gm = GameManager::GetInstance(world);
  gm->maxScore = 1000000;  // the fight goes on for the whole run

  std::vector<Player*> tanks;
  for (int i = 0; i < 8; ++i) {
    const float a = i * 0.785f;
    Object* o = world.Instantiate(*content->FindTemplate("TankMedium"), Vec3(std::cos(a) * 8, 0, std::sin(a) * 8),
                                  Euler(0, a * 57.3f, 0));
    auto* p = o->GetComponent<Player>();
    p->SetTeamIndex(i % 2);
    p->fireRate = 0.09f;  // fast enough to keep about forty projectiles in the air
    p->rb = o->GetComponent<Rigidbody>();
    net.Spawn(*o);
    tanks.push_back(p);
  }
  double t = 0;
  auto frame = [&] {
    t += 1.0 / 60.0;
    for (size_t i = 0; i < tanks.size(); ++i) {
      Player* p = tanks[i];
      if (!p->object().activeSelf()) {
        p->CmdRespawn();
        continue;
      }
      const float a = static_cast<float>(t * 0.7 + static_cast<double>(i));
      p->Move(Vec2(std::cos(a), std::sin(a)));
      p->turret->SetRotation(Euler(0, static_cast<float>(t * 90.0 + i * 45.0), 0));
      const Vec3 m = p->shotPos->position();
      if (world.time() > p->nextFire) {
        p->nextFire = world.time() + p->fireRate;
        p->ShootOnHost(static_cast<int16_t>(m.x * 10), static_cast<int16_t>(m.z * 10));
      }
    }
    world.RunFrame(1.0 / 60.0);
  };
  // Warm up: the fight under way and the projectile pool grown to its peak (it keeps
  // growing for about 15 s of this fight, as more shots happen to be in the air at once).
  for (int i = 0; i < 1500; ++i) frame();

  std::vector<Bullet*> bullets;
  double inFlight = 0;
  const uint64_t allocs = bench::AllocationCount();
  for (auto _ : state) {
    frame();
    state.PauseTiming();
    world.FindComponents(bullets);
    inFlight += static_cast<double>(bullets.size());
    state.ResumeTiming();
  }
  state.counters["projectiles_in_flight"] = inFlight / static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::AllocationCount() - allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Match_HostTick8Tanks)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
