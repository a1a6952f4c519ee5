// The host's cost of an offline match with sixteen bots fighting: scans, steering,
// navigation, line casts, shots, deaths and respawns, with every rule, physics and the
// replication to the host's own client included. One 60 Hz frame of the host World.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "alloc_counter.h"
#include "app/offline_match.h"
#include "app/register_types.h"
#include "bots/player_bot.h"
#include "combat/bullet.h"
#include "match/game_manager.h"
#include "net/network_manager_custom.h"
#include "platform/audio.h"
#include "platform/preferences.h"

namespace {

using namespace platform;
using namespace tanks;

void BM_Bots_HostTick16Bots(benchmark::State& state) {
  RegisterAllComponentTypes();
  RegisterWavClips(FindContentFolder() + "/sounds");
  auto content = std::make_shared<Content>(std::move(*Content::LoadFolder(FindContentFolder())));
  // A store of its own that is never written: the player's settings stay out of it.
  PreferenceStore prefs(std::filesystem::temp_directory_path() / "tanks-bench-unused" / "preferences.json");
  World world(content, 1);
  world.ClaimInstance(&prefs, InstancePolicy::FirstWins);
  world.LoadScene(0);
  const std::vector<std::string> ctf = NetworkManagerCustom::SceneCandidates(*content, GameMode::CTF);
  const std::string map = ctf.empty() ? "TDM_Desert" : ctf.front();
  if (!StartOfflineMatch(world, {"", map, 16, 1000000})) {
    state.SkipWithError("the offline match did not start");
    return;
  }
  const double frame = 1.0 / 60.0;
  world.Step(20.0, frame);  // every bot added, pools grown, the fight under way

  std::vector<PlayerBot*> bots;
  std::vector<Bullet*> bullets;
  bullets.reserve(1024);  // the measuring itself allocates nothing
  double inFlight = 0, engaging = 0, deaths = 0;
  world.FindComponents(bots, true);
  int32_t deathsBefore = 0;
  for (const PlayerBot* b : bots) deathsBefore += b->deaths;
  const uint64_t allocs = bench::AllocationCount();
  for (auto _ : state) {
    world.RunFrame(frame);
    state.PauseTiming();
    world.FindComponents(bullets);
    inFlight += static_cast<double>(bullets.size());
    for (const PlayerBot* b : bots) engaging += b->inRange.empty() ? 0.0 : 1.0;
    state.ResumeTiming();
  }
  const uint64_t allocated = bench::AllocationCount() - allocs;
  for (const PlayerBot* b : bots) deaths += b->deaths;
  const auto n = static_cast<double>(state.iterations());
  state.counters["bots"] = static_cast<double>(bots.size());
  state.counters["bots_engaging"] = engaging / n;
  state.counters["projectiles_in_flight"] = inFlight / n;
  state.counters["deaths_per_minute"] = (deaths - deathsBefore) / (n * frame / 60.0);
  state.counters["allocs_per_frame"] = static_cast<double>(allocated) / n;
  state.SetLabel(map);
}
BENCHMARK(BM_Bots_HostTick16Bots)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
