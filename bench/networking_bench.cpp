// Networking costs: building and reading a pose-sized message, dispatching it, and the
// steady-state pose relay (owner -> host -> owner) over the in-memory local connection and
// over an ENet socket on 127.0.0.1, with allocation counts and wire-byte figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alloc_counter.h"
#include "platform/networking.h"

namespace {

using namespace platform;

// WritePose puts this type in the header and both dispatchers register their handler under it, so
// the two uses must agree for a pose to be dispatched as Handled.
constexpr MessageType kPose = 4;
// A quantised position has meaning only relative to its range, so WritePose and ReadPose must pass
// the same two corners.
const glm::vec3 kWorldMin{-512.0f, -64.0f, -512.0f};
const glm::vec3 kWorldMax{512.0f, 64.0f, 512.0f};

// The pose a tank owner streams: object id, position, hull yaw, turret yaw, send time.
// 1 (header) + 2 (id) + 6 + 2 + 2 + 4 = 17 bytes.
void WritePose(NetWriter& writer, uint32_t objectId, const glm::vec3& position, float yaw, float turret, float time) {
  // The benchmarks reuse one writer with no reset between calls and take size() as the length of a
  // single message, so they depend on this call starting the buffer afresh.
  WriteMessageHeader(writer, kPose);
  writer.WritePacked(objectId);
  writer.WriteQuantizedVec3(position, kWorldMin, kWorldMax);
  writer.WriteAngle16(yaw);
  writer.WriteAngle16(turret);
  writer.WriteFloat(time);
}

struct Pose {
  uint32_t objectId = 0;
  glm::vec3 position{0.0f};
  float yaw = 0.0f;
  float turret = 0.0f;
  float time = 0.0f;
};

// Expects the header to be consumed already, and must read the fields in exactly the order and
// encodings WritePose used. It reports no error itself: a caller checks Complete() or leaves the
// length check to the dispatcher.
void ReadPose(NetReader& reader, Pose& pose) {
  pose.objectId = reader.ReadPacked();
  pose.position = reader.ReadQuantizedVec3(kWorldMin, kWorldMax);
  pose.yaw = reader.ReadAngle16();
  pose.turret = reader.ReadAngle16();
  pose.time = reader.ReadFloat();
}

// Budgets too large to be reached, so a benchmark measures dispatch and not refusals. The bursts
// matter as much as the rates: the local relay passes a constant time of 0.0, so no time passes in
// which a budget could refill. At 17 bytes a pose, even 1e12 messages come to 1.7e13 bytes, below
// the 1e15 byte burst.
DispatcherConfig Unlimited() {
  DispatcherConfig config;
  config.messagesPerSecond = 1e12;
  config.messageBurst = 1e12;
  config.bytesPerSecond = 1e15;
  config.byteBurst = 1e15;
  return config;
}

void BM_Networking_WritePose(benchmark::State& state) {
  NetWriter writer(64);
  float t = 0.0f;
  for (auto _ : state) {
    // The values change with t on each pass, so the encoding works on fresh input and cannot be
    // reduced to a constant.
    WritePose(writer, 1234, {t, 1.5f, -t}, t * 3.0f, t * 7.0f, t);
    benchmark::DoNotOptimize(writer.bytes().data());
    t += 0.01f;
  }
  // The size of the last message stands for all of them: the id stays 1234 and the other fields
  // have a fixed width.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * writer.size()));
  state.counters["bytes_per_msg"] = static_cast<double>(writer.size());
}
BENCHMARK(BM_Networking_WritePose);

void BM_Networking_ReadPose(benchmark::State& state) {
  NetWriter writer;
  WritePose(writer, 1234, {100.0f, 1.5f, -200.0f}, 45.0f, 90.0f, 12.5f);
  const std::vector<uint8_t> bytes(writer.bytes().begin(), writer.bytes().end());
  Pose pose;
  for (auto _ : state) {
    // Reading consumes the reader, so each pass needs a new one over the same bytes.
    NetReader reader(bytes);
    reader.ReadPacked();  // header
    ReadPose(reader, pose);
    benchmark::DoNotOptimize(pose);
    // Catches a reader and writer that have drifted apart, which would otherwise still give a
    // plausible time.
    if (!reader.Complete()) state.SkipWithError("pose did not read back");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Networking_ReadPose);

// Header, budget, handler lookup and the exact-length check around the same read.
void BM_Networking_DispatchPose(benchmark::State& state) {
  MessageDispatcher dispatcher(Unlimited());
  Pose pose;
  dispatcher.Register(kPose, "Pose", [&](ConnectionId, NetReader& r) { ReadPose(r, pose); });
  NetWriter writer;
  WritePose(writer, 1234, {100.0f, 1.5f, -200.0f}, 45.0f, 90.0f, 12.5f);
  double now = 0.0;
  for (auto _ : state) {
    // One microsecond per message is a simulated rate of a million a second, far below the 1e12
    // that Unlimited() allows.
    now += 1e-6;
    // No connection is set up here; the id 3 is simply handed to the dispatcher.
    if (dispatcher.Dispatch(3, writer.bytes(), now) != DispatchResult::Handled) state.SkipWithError("dropped");
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_Networking_DispatchPose);

// One pose from the host's own client to the host, dispatched and relayed back to it: the
// host-mode path every local player's pose takes each frame. Must not allocate.
void BM_Networking_LocalPoseRelay(benchmark::State& state) {
  NetServer server;
  NetServerConfig config;
  config.listen = false;
  server.Start(config);
  NetClient client;
  MessageDispatcher hostDispatcher(Unlimited());
  uint64_t relayed = 0;
  uint64_t echoed = 0;
  hostDispatcher.Register(kPose, "Pose", [&](ConnectionId, NetReader& r) {
    Pose pose;
    ReadPose(r, pose);
    ++relayed;
  });
  NetEvents hostEvents;
  // Only a message the dispatcher handled is passed on, and it goes out as the bytes that came in,
  // so the relay's cost includes decoding a pose but not encoding it again.
  hostEvents.onReceive = [&](ConnectionId from, NetChannel channel, std::span<const uint8_t> bytes) {
    if (hostDispatcher.Dispatch(from, bytes, 0.0) == DispatchResult::Handled) {
      server.Broadcast(channel, bytes);
    }
  };
  server.SetEvents(hostEvents);
  NetEvents clientEvents;
  clientEvents.onReceive = [&](ConnectionId, NetChannel, std::span<const uint8_t>) { ++echoed; };
  client.SetEvents(clientEvents);
  client.ConnectLocal(server);
  server.Service();
  client.Service();

  NetWriter writer(64);
  // The order completes the trip within one call: the host's Service receives the pose and
  // broadcasts it, then the client's Service picks up the echo.
  auto oneRound = [&](float t) {
    WritePose(writer, 7, {t, 0.0f, t}, t, t, t);
    client.Send(NetChannel::Unreliable, writer.bytes());
    server.Service();
    client.Service();
  };
  for (int i = 0; i < 1000; ++i) oneRound(static_cast<float>(i));  // warm-up: buffers reach size
  const uint64_t allocationsBefore = bench::AllocationCount();
  float t = 0.0f;
  for (auto _ : state) oneRound(t += 0.01f);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["allocs_per_msg"] = static_cast<double>(bench::AllocationCount() - allocationsBefore) / iterations;
  if (echoed < static_cast<uint64_t>(state.iterations())) state.SkipWithError("poses were lost");
  benchmark::DoNotOptimize(relayed);
}
BENCHMARK(BM_Networking_LocalPoseRelay);

// The same relay over a real ENet socket on 127.0.0.1 (client -> host -> client). Time per
// iteration is two trips through the kernel; the counters are what bandwidth budgets need:
// estimated and measured bytes on the wire per pose, and allocations per pose in steady state.
void BM_Networking_SocketPoseRelay(benchmark::State& state) {
  NetServer server;
  NetServerConfig config;
  config.bindAddress = "127.0.0.1";
  if (!server.Start(config)) {
    state.SkipWithError("cannot start the server");
    return;
  }
  uint64_t atHost = 0;
  uint64_t echoed = 0;
  NetEvents hostEvents;
  // Unlike the local relay, this echoes to the sender without dispatching or decoding, so the time
  // is that of the transport.
  hostEvents.onReceive = [&](ConnectionId from, NetChannel channel, std::span<const uint8_t> bytes) {
    ++atHost;
    server.Send(from, channel, bytes);
  };
  server.SetEvents(hostEvents);
  NetClient client;
  NetClientConfig clientConfig;
  clientConfig.bindAddress = "127.0.0.1";
  client.SetConfig(clientConfig);
  NetEvents clientEvents;
  clientEvents.onReceive = [&](ConnectionId, NetChannel, std::span<const uint8_t>) { ++echoed; };
  client.SetEvents(clientEvents);
  client.Connect("127.0.0.1", server.port());
  // Both ends run on this thread, so the handshake advances only while each is serviced in turn.
  // The cap turns a failed connection into an error instead of an endless loop.
  for (int i = 0; i < 100000 && client.state() != NetClient::State::Connected; ++i) {
    server.Service();
    client.Service();
  }
  if (client.state() != NetClient::State::Connected) {
    state.SkipWithError("cannot connect");
    return;
  }

  NetWriter writer(64);
  bool lost = false;
  auto oneRound = [&](float t) {
    WritePose(writer, 7, {t, 0.0f, t}, t, t, t);
    const uint64_t want = echoed + 1;
    client.Send(NetChannel::Unreliable, writer.bytes());
    // Pushes the pose out now, before the polling below starts waiting for its echo.
    client.Flush();
    // Polls both ends until this round's echo is counted. The limit keeps a dropped datagram from
    // hanging the run, as the unreliable channel does not resend it.
    for (int spin = 0; spin < 200000 && echoed < want; ++spin) {
      server.Service();
      client.Service();
    }
    // Stays set once a round has failed, warm-up included, so the check after the loop sees it.
    lost = lost || echoed < want;
  };
  for (int i = 0; i < 2000; ++i) oneRound(static_cast<float>(i));
  // The snapshots are taken after the warm-up, so the counters below are differences over the
  // timed rounds alone.
  const uint64_t allocationsBefore = bench::AllocationCount();
  const uint64_t poolBefore = GetNetMemoryStats().systemAllocations;
  const HostTraffic hostBefore = server.hostTraffic();
  const uint64_t received = atHost;
  float t = 0.0f;
  for (auto _ : state) oneRound(t += 0.01f);
  if (lost) state.SkipWithError("a pose was lost on loopback");

  // Poses that reached the host during the timed rounds, the divisor for the per-pose figures.
  const double poses = static_cast<double>(atHost - received);
  const HostTraffic hostAfter = server.hostTraffic();
  state.counters["allocs_per_msg"] = static_cast<double>(bench::AllocationCount() - allocationsBefore) / poses;
  state.counters["enet_sys_allocs_per_msg"] =
      static_cast<double>(GetNetMemoryStats().systemAllocations - poolBefore) / poses;
  state.counters["payload_bytes"] = static_cast<double>(writer.size());
  // The estimate and the measured figure both cover the client-to-host direction; the echo's bytes
  // are not in them.
  state.counters["est_wire_bytes"] =
      static_cast<double>(EstimateWireCost(NetChannel::Unreliable, writer.size()).forward);
  state.counters["measured_wire_bytes"] =
      static_cast<double>(hostAfter.wireBytesReceived() - hostBefore.wireBytesReceived()) / poses;
}
BENCHMARK(BM_Networking_SocketPoseRelay)->Unit(benchmark::kMicrosecond);

}  // namespace
