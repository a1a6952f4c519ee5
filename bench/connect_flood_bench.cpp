// Players joining a 16-slot host under connection floods from many loopback addresses:
// half-open connect requests from 200 addresses at 50 and 100 a second (and 20,000 a second,
// for the cost of answering them on the host's frame), and idle connections
// from ever new addresses that come straight back when cut. Counters: honest players of 8
// who got in and stayed, and the host's frame time (its Service() and bookkeeping) meanwhile.
// Each run takes real time (up to 12 s): one iteration.
#include <benchmark/benchmark.h>

#include "tests/networking/connect_flood.h"

namespace {

using platform::flood::Options;

void Report(benchmark::State& state, const platform::flood::Result& r) {
  state.counters["honest_joined_of_8"] = r.honestJoined;
  state.counters["honest_refused"] = r.honestRefused;
  state.counters["attacker_connections"] = r.attackerOpened;
  state.counters["frame_p50_ms"] = r.frameP50Ms;
  state.counters["frame_p99_ms"] = r.frameP99Ms;
  state.counters["frame_max_ms"] = r.frameMaxMs;
}

void BM_ConnectFlood_HalfOpen(benchmark::State& state) {
  Options options;
  options.attack = Options::Attack::HalfOpen;
  options.attemptsPerSecond = static_cast<double>(state.range(0));
  options.addresses = 200;
  for (auto _ : state) Report(state, platform::flood::Run(options));
}
BENCHMARK(BM_ConnectFlood_HalfOpen)->Arg(50)->Arg(100)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ConnectFlood_Idle(benchmark::State& state) {
  Options options;
  options.attack = Options::Attack::Idle;
  options.idleConnections = 32;
  options.firstHonestAt = 2.0;  // the idle connections have filled the host by then
  for (auto _ : state) Report(state, platform::flood::Run(options));
}
BENCHMARK(BM_ConnectFlood_Idle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
