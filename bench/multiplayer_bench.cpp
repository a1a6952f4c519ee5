// Multiplayer traffic and host cost over real ENet sockets on 127.0.0.1.
//
// BM_Networking_PoseBandwidth/N: a host and N clients, every tank driving in circles; runs 4 s
// at the real frame rate (ENet's pings and acknowledgements follow the real clock) and
// reports what one client receives per second, IPv4 + UDP + ENet headers included.
// BM_Networking_HostTick16: the host's frame (receive, relay, state, send) with 16 clients.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "alloc_counter.h"
#include "tests/networking/multiplayer_fixture.h"

namespace {

using namespace platform;
using namespace platform::testing;

struct Match {
  std::shared_ptr<Content> content = MakeNetContent();
  std::unique_ptr<Device> host;
  std::vector<std::unique_ptr<Device>> clients;

  explicit Match(int players) {
    host = std::make_unique<Device>(content, "host");
    host->manager->StartHost(players + 1);
    PumpFrames({host.get()}, 3);
    for (int i = 1; i < players; ++i) {
      auto d = std::make_unique<Device>(content, "p" + std::to_string(i));
      d->manager->networkPort = host->net().serverPort();
      d->manager->StartClient();
      clients.push_back(std::move(d));
    }
    PumpUntil(All(), [&] {
      for (auto& c : clients) {
        TestPlayer* t = c->Tank(c->manager->playerName);
        if (!t || !t->isLocalPlayer()) return false;
      }
      return true;
    });
  }

  std::vector<Device*> All() {
    std::vector<Device*> all{host.get()};
    for (auto& c : clients) all.push_back(c.get());
    return all;
  }

  // Every device drives its own tank on a circle of its own.
  void Drive(double t) {
    int i = 0;
    for (Device* d : All()) {
      TestPlayer* mine = d->Tank(d->manager->playerName);
      if (!mine) continue;
      const float a = static_cast<float>(t * 0.8 + i);
      mine->object().SetPositionAndRotation(Vec3(std::cos(a) * 10.f + i, 0.f, std::sin(a) * 10.f),
                                            Euler(0.f, a * 57.3f, 0.f));
      ++i;
    }
  }
};

void BM_Networking_PoseBandwidth(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  Match match(players);
  Device& watcher = *match.clients.front();
  const double seconds = 4.0;
  HostTraffic before{}, after{};
  for (auto _ : state) {
    before = NetworkSystem::Of(watcher.world).clientActive() ? HostTraffic{} : HostTraffic{};
    const auto start = std::chrono::steady_clock::now();
    const NetTraffic t0 = match.host->net().Traffic(watcher.net().clientConnection());
    uint64_t received0 = 0;
    for (auto& c : match.clients) received0 += c->net().Traffic(0).wireBytesReceived;
    (void)received0;
    const int frames = static_cast<int>(seconds * 60);
    for (int f = 0; f < frames; ++f) {
      match.Drive(f / 60.0);
      for (Device* d : match.All()) d->world.RunFrame(1.0 / 60.0);
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>((f + 1) * 1e6 / 60)));
    }
    const NetTraffic t1 = match.host->net().Traffic(watcher.net().clientConnection());
    const double down = static_cast<double>(t1.wireBytesSent - t0.wireBytesSent) / seconds;
    state.counters["down_bytes_per_s_per_client"] = down;
    state.counters["down_payload_bytes_per_s"] =
        static_cast<double>(t1.payloadBytesSent - t0.payloadBytesSent) / seconds;
    state.counters["up_bytes_per_s_per_client"] =
        static_cast<double>(t1.wireBytesReceived - t0.wireBytesReceived) / seconds;
  }
  (void)before;
  (void)after;
}
BENCHMARK(BM_Networking_PoseBandwidth)->Arg(8)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Networking_HostTick16(benchmark::State& state) {
  Match match(16);
  double t = 0;
  // Warm-up: batches, ENet's pool and the tables reach their steady sizes.
  for (int f = 0; f < 120; ++f) {
    match.Drive(t);
    for (Device* d : match.All()) d->world.RunFrame(1.0 / 60.0);
    t += 1.0 / 60.0;
  }
  uint64_t hostAllocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    match.Drive(t);
    for (auto& c : match.clients) c->world.RunFrame(1.0 / 60.0);
    t += 1.0 / 60.0;
    const uint64_t before = bench::AllocationCount();
    state.ResumeTiming();
    match.host->world.RunFrame(1.0 / 60.0);
    state.PauseTiming();
    hostAllocations += bench::AllocationCount() - before;
    state.ResumeTiming();
  }
  state.counters["host_allocs_per_frame"] = static_cast<double>(hostAllocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Networking_HostTick16)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace
