// The host's cost of a running fight: eight tanks driving, turning and firing on a shipped
// battlefield, with about seventy projectiles in flight. One frame of the host World (a
// dedicated server's: no client of its own, so no effects), with all rules, physics and the
// serialisation of the replicated state included.
#include <benchmark/benchmark.h>

#include <cmath>

#include "alloc_counter.h"
#include "app/register_types.h"
#include "combat/bullet.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/pool.h"
#include "pickups/pool_manager.h"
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

  constexpr int kTanks = 8;
  constexpr float kFireRate = 0.09f;  // fast enough to keep about seventy projectiles in the air
  // A battlefield preloads projectiles for its largest match firing as fast as its tanks can
  // (16 light tanks: 48); this fight fires six times as fast, so its pool is sized for the
  // most it can have in the air at once, and the measured frames show what play itself costs.
  const Template* projectile = content->FindTemplate("BulletStandard");
  for (const PoolEntry& e : PoolManager::Pools(world)) {
    if (e.tmpl != projectile || e.pool->inactive().empty()) continue;
    const Object* resting = world.Find(e.pool->inactive().front());
    const float flight = resting ? resting->GetComponent<Bullet>()->despawnDelay : 1.5f;
    e.pool->preLoad = static_cast<int32_t>(std::ceil(kTanks * flight / kFireRate)) + kTanks;
    e.pool->PreLoad();
  }
  std::vector<Player*> tanks;
  for (int i = 0; i < kTanks; ++i) {
    const float a = i * 0.785f;
    Object* o = world.Instantiate(*content->FindTemplate("TankMedium"), Vec3(std::cos(a) * 8, 0, std::sin(a) * 8),
                                  Euler(0, a * 57.3f, 0));
    auto* p = o->GetComponent<Player>();
    p->SetTeamIndex(i % 2);
    p->fireRate = kFireRate;
    p->rb = o->GetComponent<Rigidbody>();
    net.Spawn(*o);
    tanks.push_back(p);
  }
  double t = 0;
  std::vector<double> diedAt(tanks.size(), -1.0);
  auto frame = [&] {
    t += 1.0 / 60.0;
    for (size_t i = 0; i < tanks.size(); ++i) {
      Player* p = tanks[i];
      if (!p->object().activeSelf()) {
        // Its owner asks back once, when the countdown is over, as a player's device does.
        if (diedAt[i] < 0.0) diedAt[i] = world.time();
        if (world.time() - diedAt[i] >= gm->respawnTime) {
          p->CmdRespawn();
          diedAt[i] = -1.0;
        }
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
  // Warm up: the fight under way, with the physics' contact pools and the network's tables
  // grown to what it needs (they grow again only when more happens at once than ever before).
  for (int i = 0; i < 1500; ++i) frame();

  std::vector<Bullet*> bullets;
  bullets.reserve(1024);  // the count below is the host's, not this loop's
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
