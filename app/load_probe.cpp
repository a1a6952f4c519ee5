#include "app/load_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>

#include "combat/player.h"
#include "match/game_manager.h"
#include "platform/heap.h"
#include "platform/networking.h"

namespace tanks {
namespace {

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

// How long after a scene load the new match counts as starting: every client asks for its
// tank within a second, and the bot spawner adds its bots a quarter second apart after one.
constexpr double kMatchStartSeconds = 5.0;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  const auto k = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return values[k];
}

}  // namespace

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

LoadProbe::LoadProbe(std::string file, double warmupSeconds, double settleSeconds)
    : file_(std::move(file)), warmup_(warmupSeconds), settle_(settleSeconds), frameCpu_(1 << 16, 0.0),
      frameAllocations_(1 << 16, 0) {
  previousSink_ = platform::SetLogSink([this](platform::LogLevel level, std::string_view text) {
    // Errors count while measuring: the run's steady state, not the start-up in the menu.
    if (level == platform::LogLevel::Error && measuring_) ++errorLines_;
    if (text.find("Disconnecting connection") != std::string_view::npos) ++kickLines_;
    if (text.find("refused: connection") != std::string_view::npos) ++refusalLines_;
    if (previousSink_) {
      previousSink_(level, text);
    } else {
      platform::LogToDefaultSink(level, text);
    }
  });
}

LoadProbe::~LoadProbe() {
  if (world_) world_->sceneLoaded().Remove(sceneLoadedSubscription_);
  platform::SetLogSink(previousSink_);
}

void LoadProbe::AfterFrame(platform::World& world, double cpuSeconds) {
  if (!world_) {
    world_ = &world;
    sceneLoadedSubscription_ = world.sceneLoaded().Add([this](int) { sceneLoaded_ = true; });
  }
  if (!measuring_) {
    if (world.unscaledTime() < warmup_) return;
    measuring_ = true;
    startWall_ = WallSeconds();
    startFrame_ = static_cast<long>(world.frameCount());
    auto& net = platform::NetworkSystem::Of(world);
    startTraffic_ = net.SocketTraffic();
    startTally_ = net.serverActive() ? net.ServerReceivedTally() : net.ClientReceivedTally();
    startPayload_ = net.ClientTraffic().payloadBytesReceived;
    if (!net.serverActive()) {
      hostGaps_.assign(4096, 0.0);
      lastHostMessages_ = net.ClientTraffic().messagesReceived;
      lastHeardWall_ = startWall_;
    }
    startPayloadSent_ = net.ClientTraffic().payloadBytesSent;
    return;
  }
  frameCpu_[frames_++ % frameCpu_.size()] = cpuSeconds;
  if (!hostGaps_.empty()) {
    const uint64_t heard = platform::NetworkSystem::Of(world).ClientTraffic().messagesReceived;
    if (heard != lastHostMessages_) {
      const double now = WallSeconds();
      hostGaps_[hostGapCount_++ % hostGaps_.size()] = now - lastHeardWall_;
      lastHeardWall_ = now;
      lastHostMessages_ = heard;
    }
  }
  const std::optional<uint64_t> allocations = platform::HeapAllocationCount();
  if (settledKB_ >= 0 && allocations) {
    const uint64_t frameAllocations = *allocations - lastAllocations_;
    frameAllocations_[allocationFrames_++ % frameAllocations_.size()] =
        static_cast<uint32_t>(std::min<uint64_t>(frameAllocations, UINT32_MAX));
    if (sceneLoaded_) ++matchStarts_;
    if (sceneLoaded_ || world.unscaledTime() <= matchStartUntil_) matchStartAllocations_ += frameAllocations;
  }
  if (sceneLoaded_) matchStartUntil_ = world.unscaledTime() + kMatchStartSeconds;
  sceneLoaded_ = false;
  if (settledKB_ < 0 && WallSeconds() - startWall_ >= settle_) {
    settledKB_ = ResidentKilobytes() - OwnKilobytes();
    settledWall_ = WallSeconds();
    // Taken after the memory reading, whose file read allocates.
    settledAllocations_ = platform::HeapAllocationCount().value_or(0);
  }
  lastAllocations_ = platform::HeapAllocationCount().value_or(0);
}

// Where a client's downstream bytes went, per second: each message type (header included),
// the batch framing, and the transport's own share (ENet headers, acknowledgements, pings:
// the socket's bytes less the payload and the 28-byte IPv4 + UDP header of each datagram).
// On a server: what it received, by message type and framing, per connection on average.
template <class Rate>
std::string LoadProbe::ReceivedBreakdown(platform::NetworkSystem& net, Rate rate) const {
  if (!measuring_) return {};
  const bool server = net.serverActive();
  const platform::MessageDispatcher::Tally end = server ? net.ServerReceivedTally() : net.ClientReceivedTally();
  const double share = server ? 1.0 / static_cast<double>(std::max<size_t>(1, net.connections().size())) : 1.0;
  auto perClient = [&](uint64_t a, uint64_t b) { return rate(a, b) * share; };
  std::string out;
  char item[128];
  for (size_t type = 1; type < end.bytes.size(); ++type) {
    if (end.bytes[type] == startTally_.bytes[type]) continue;
    std::snprintf(item, sizeof item, "\"%s\":{\"bytesPerSecond\":%.1f,\"perSecond\":%.2f},",
                  platform::NetworkSystem::MessageTypeName(static_cast<platform::MessageType>(type)),
                  perClient(end.bytes[type], startTally_.bytes[type]), perClient(end.messages[type], startTally_.messages[type]));
    out += item;
  }
  if (server) {
    std::snprintf(item, sizeof item, "\"batch framing\":%.1f", perClient(end.framingBytes, startTally_.framingBytes));
    return out + item;
  }
  const platform::HostTraffic socket = net.SocketTraffic();
  const uint64_t payload = net.ClientTraffic().payloadBytesReceived;
  const double transport = rate(socket.udpPayloadBytesReceived + socket.tcpPayloadBytesReceived,
                                startTraffic_.udpPayloadBytesReceived + startTraffic_.tcpPayloadBytesReceived) -
                           rate(payload, startPayload_);
  std::snprintf(item, sizeof item, "\"batch framing\":%.1f,\"transport\":%.1f,\"ip headers\":%.1f",
                rate(end.framingBytes, startTally_.framingBytes), transport,
                rate(socket.headerBytesReceived(), startTraffic_.headerBytesReceived()));
  return out + item;
}

long LoadProbe::OwnKilobytes() const {
  return static_cast<long>((frameCpu_.capacity() * sizeof(double) + frameAllocations_.capacity() * sizeof(uint32_t)) / 1024);
}

bool LoadProbe::Finish(platform::World& world) {
  // Read before this function allocates anything: the copy of the frame times below is as
  // large as the ring (half a megabyte after twenty minutes), freshly touched memory that
  // would otherwise count as the server's growth. The rings themselves (three quarters of a
  // megabyte) are this probe's, which a process run without it does not have.
  const long residentKB = ResidentKilobytes() - OwnKilobytes();
  auto& net = platform::NetworkSystem::Of(world);
  const platform::HostTraffic end = net.SocketTraffic();
  const double seconds = measuring_ ? std::max(1e-6, WallSeconds() - startWall_) : 0.0;
  auto rate = [&](uint64_t a, uint64_t b) { return seconds > 0.0 ? static_cast<double>(a - b) / seconds : 0.0; };
  // Over the whole run, the tanks of earlier matches included.
  const long refused = Player::totalRefusals(), shots = Player::totalShotsFired();
  const int errors = errorLines_, kicks = kickLines_, layerRefusals = refusalLines_;
  const std::vector<double> cpu(frameCpu_.begin(), frameCpu_.begin() + static_cast<long>(std::min(frames_, frameCpu_.size())));
  int score = 0;
  if (GameManager* gm = GameManager::GetInstance(world)) {
    for (size_t i = 0; i < gm->score.size(); ++i) score += gm->score[i];
  }
  // Memory may shrink after settling (a negative growth); null says it was never measured.
  const std::string growth = settledKB_ < 0 ? "null" : std::to_string(residentKB - settledKB_);
  // Heap allocations per frame after settling: null when never settled or not counted here.
  std::string allocationsPerFrame = "null";
  if (platform::HeapAllocationCount() && settledKB_ >= 0) {
    const size_t n = std::min(allocationFrames_, frameAllocations_.size());
    const std::vector<double> perFrame(frameAllocations_.begin(), frameAllocations_.begin() + static_cast<long>(n));
    const double wall = std::max(1e-6, WallSeconds() - settledWall_);
    // Frames that allocated at all: a steady match has next to none; a scene load between
    // matches, or a pool growing to a new peak, shows up here rather than in the median.
    const auto allocating = std::count_if(perFrame.begin(), perFrame.end(), [](double v) { return v > 0.0; });
    // Up to the end of the last frame: this report's own allocations are not the server's.
    const auto total = static_cast<double>(lastAllocations_ - settledAllocations_);
    char figures[320];
    std::snprintf(figures, sizeof figures,
                  "{\"median\":%.1f,\"mean\":%.3f,\"perSecond\":%.1f,\"frames\":%zu,\"framesAllocating\":%ld,"
                  "\"matchStarts\":%d,\"inMatchStarts\":%llu,\"perSecondInPlay\":%.1f}",
                  Percentile(perFrame, 0.5), allocationFrames_ ? total / static_cast<double>(allocationFrames_) : 0.0,
                  total / wall, allocationFrames_, static_cast<long>(allocating), matchStarts_,
                  static_cast<unsigned long long>(matchStartAllocations_),
                  (total - static_cast<double>(matchStartAllocations_)) / wall);
    allocationsPerFrame = figures;
  }
  // Only a client hears from a host: null elsewhere.
  std::string hostGaps = "null";
  if (!hostGaps_.empty()) {
    const std::vector<double> gaps(hostGaps_.begin(),
                                   hostGaps_.begin() + static_cast<long>(std::min(hostGapCount_, hostGaps_.size())));
    char figures[96];
    std::snprintf(figures, sizeof figures, "{\"medianMs\":%.1f,\"p99Ms\":%.1f,\"maxMs\":%.1f}",
                  Percentile(gaps, 0.5) * 1e3, Percentile(gaps, 0.99) * 1e3,
                  gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()) * 1e3);
    hostGaps = figures;
  }
  // A client's upstream bytes that are the transport's own (ENet headers, acknowledgements,
  // pings): the socket's payload less what the game sent.
  const double upTransport =
      net.serverActive() ? 0.0
                         : rate(end.udpPayloadBytesSent + end.tcpPayloadBytesSent,
                                startTraffic_.udpPayloadBytesSent + startTraffic_.tcpPayloadBytesSent) -
                               rate(net.ClientTraffic().payloadBytesSent, startPayloadSent_);
  char line[4096];
  std::snprintf(line, sizeof line,
                "{\"role\":\"%s\",\"seconds\":%.2f,\"downBytesPerSecond\":%.1f,\"downPacketsPerSecond\":%.2f,"
                "\"upBytesPerSecond\":%.1f,\"upPacketsPerSecond\":%.2f,\"upTransportBytesPerSecond\":%.1f,"
                "\"framesPerSecond\":%.2f,"
                "\"cpuPerFrameMedianMs\":%.4f,\"cpuPerFrameP99Ms\":%.4f,\"residentKB\":%ld,"
                "\"refusedCommands\":%ld,\"kicks\":%d,\"errorLines\":%d,\"shots\":%ld,\"score\":%d,"
                "\"connections\":%zu,\"residentGrowthKB\":%s,\"allocationsPerFrame\":%s,\"hostGaps\":%s,\"received\":{%s}}\n",
                net.serverActive() ? "server" : "client", seconds,
                rate(end.wireBytesReceived(), startTraffic_.wireBytesReceived()),
                rate(end.packetsReceived(), startTraffic_.packetsReceived()),
                rate(end.wireBytesSent(), startTraffic_.wireBytesSent()),
                rate(end.packetsSent(), startTraffic_.packetsSent()), upTransport,
                seconds > 0.0 ? static_cast<double>(static_cast<long>(world.frameCount()) - startFrame_) / seconds : 0.0,
                Percentile(cpu, 0.5) * 1e3, Percentile(cpu, 0.99) * 1e3, residentKB,
                refused + layerRefusals, kicks, errors, shots, score, net.connections().size(),
                growth.c_str(), allocationsPerFrame.c_str(), hostGaps.c_str(), ReceivedBreakdown(net, rate).c_str());
  std::FILE* f = std::fopen(file_.c_str(), "w");
  if (!f) {
    platform::LogError("Cannot write the load figures to '" + file_ + "'.");
    return false;
  }
  std::fputs(line, f);
  std::fclose(f);
  return true;
}

}  // namespace tanks
