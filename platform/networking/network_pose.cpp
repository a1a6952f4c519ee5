#include "platform/networking/network_pose.h"

#include <algorithm>
#include <cmath>

#include "platform/networking/network_system.h"

namespace platform {

// The host-side and client-side halves of the pose stream of one World: the registry of
// streamed objects, the batched relay and the readers. Owned by the World.
class PoseStreams : public WorldSystem {
 public:
  static PoseStreams& Of(World& world) {
    if (PoseStreams* p = world.Instance<PoseStreams>()) return *p;
    auto owned = std::make_unique<PoseStreams>(world);
    PoseStreams* raw = owned.get();
    world.OwnSystem(std::move(owned));
    world.ClaimInstance(raw, InstancePolicy::FirstWins);
    return *raw;
  }

  explicit PoseStreams(World& world) : world_(world), net_(NetworkSystem::Of(world)) {
    net_.poseHandler_ = [this](ConnectionId from, NetReader& r) { ServerReceive(from, r); };
    net_.poseRelayHandler_ = [this](NetReader& r) { ClientReceive(r); };
    net_.poseTickHandler_ = [this] { ServerTick(); };
  }
  ~PoseStreams() override {
    net_.poseHandler_ = nullptr;
    net_.poseRelayHandler_ = nullptr;
    net_.poseTickHandler_ = nullptr;
  }

  void Add(NetworkPose* p) { poses_.push_back(p); }
  void Remove(NetworkPose* p) { poses_.erase(std::remove(poses_.begin(), poses_.end(), p), poses_.end()); }

  // One pose entry; returns false when the writer went bad.
  void WriteEntry(NetWriter& w, NetworkPose& p, bool withHeight) {
    const Vec3 pos = p.object().position();
    const auto& s = net_.settings();
    w.WritePacked((p.netId() << 1) | (withHeight ? 1u : 0u));
    w.WriteU16(QuantizeToU16(pos.x, s.poseBoundsMin.x, s.poseBoundsMax.x));
    w.WriteU16(QuantizeToU16(pos.z, s.poseBoundsMin.z, s.poseBoundsMax.z));
    w.WriteU8(static_cast<uint8_t>(std::lround(YawOf(p.object().rotation()) * 256.f / 360.f) & 0xFF));
    if (withHeight) w.WriteU16(QuantizeToU16(pos.y, s.poseBoundsMin.y, s.poseBoundsMax.y));
  }

  struct Entry {
    NetObjectId id;
    Vec3 position;
    float yaw;
    bool hasHeight;
  };

  bool ReadEntry(NetReader& r, Entry& e) {
    const auto& s = net_.settings();
    const uint32_t head = r.ReadPacked();
    e.id = head >> 1;
    e.hasHeight = (head & 1u) != 0;
    e.position.x = DequantizeFromU16(r.ReadU16(), s.poseBoundsMin.x, s.poseBoundsMax.x);
    e.position.z = DequantizeFromU16(r.ReadU16(), s.poseBoundsMin.z, s.poseBoundsMax.z);
    e.yaw = static_cast<float>(r.ReadU8()) * 360.f / 256.f;
    e.position.y = e.hasHeight ? DequantizeFromU16(r.ReadU16(), s.poseBoundsMin.y, s.poseBoundsMax.y) : 0.f;
    return r.ok();
  }

  // Owner's client: its pose to the host.
  void SendOwnPose(NetworkPose& p) {
    NetWriter& w = net_.BeginMessage(kMsgPose);
    WriteEntry(w, p, /*withHeight=*/true);
    net_.SendToServer(NetChannel::Unreliable);
  }

  // Host: every tick, one message per remote ready client with the poses it does not drive.
  void ServerTick() {
    // Ticks count on while nothing moves, so receivers keep time by them; 255 marks a
    // correction and is skipped.
    tick_ = static_cast<uint8_t>((tick_ + 1) % 0xFF);
    if (poses_.empty()) return;
    CountStillTicks();
    const double now = world_.unscaledTime();
    const bool heightKeyframe = now >= nextHeightKeyframe_;
    if (heightKeyframe) nextHeightKeyframe_ = now + 1.0;
    for (ConnectionId conn : net_.connections()) {
      if (conn == kLocalConnection || !net_.IsReady(conn)) continue;
      NetWriter& w = net_.BeginMessage(kMsgPoseRelay);
      w.WriteU8(tick_);
      size_t count = 0;
      for (NetworkPose* p : poses_) {
        NetworkIdentity* id = p->identity();
        if (!id || id->netId() == 0 || !id->isServer() || !p->object().activeInHierarchy()) continue;
        if (id->connectionToClient() == conn && id->localPlayerAuthority) continue;  // its own
        // A pose that has not changed by a quantum in two ticks is left out: receivers
        // already hold it twice, so they neither move nor extrapolate it. The keyframe once
        // a second sends every pose, which heals a lost datagram.
        if (!heightKeyframe && p->stillTicks_ >= 2) continue;
        const float y = p->object().position().y;
        const bool withHeight = heightKeyframe || std::fabs(y - p->sentY_) > 0.01f;
        WriteEntry(w, *p, withHeight);
        ++count;
      }
      if (count > 0) net_.SendToConnection(conn, NetChannel::Unreliable);
    }
    for (NetworkPose* p : poses_) p->sentY_ = p->object().position().y;
  }

  // Host: before a tick's relay, counts the ticks each pose has kept its quantised form.
  void CountStillTicks() {
    const auto& s = net_.settings();
    for (NetworkPose* p : poses_) {
      const Vec3 pos = p->object().position();
      const uint64_t key = static_cast<uint64_t>(QuantizeToU16(pos.x, s.poseBoundsMin.x, s.poseBoundsMax.x)) |
                           static_cast<uint64_t>(QuantizeToU16(pos.z, s.poseBoundsMin.z, s.poseBoundsMax.z)) << 16 |
                           static_cast<uint64_t>(QuantizeToU16(pos.y, s.poseBoundsMin.y, s.poseBoundsMax.y)) << 32 |
                           static_cast<uint64_t>(std::lround(YawOf(p->object().rotation()) * 256.f / 360.f) & 0xFF) << 48;
      if (key == p->sentKey_) {
        if (p->stillTicks_ < 255) ++p->stillTicks_;
      } else {
        p->sentKey_ = key;
        p->stillTicks_ = 0;
      }
    }
  }

  void ServerReceive(ConnectionId from, NetReader& r) {
    Entry e;
    if (!ReadEntry(r, e) || !r.Complete()) {
      r.Fail();
      return;
    }
    NetworkIdentity* id = net_.FindServerObject(e.id);
    if (!id) return;  // gone meanwhile
    auto* pose = id->object().GetComponent<NetworkPose>();
    if (!pose || !id->localPlayerAuthority || id->connectionToClient() != from) {
      net_.Refuse(from, "Pose for object " + std::to_string(e.id) + " refused: connection " +
                            std::to_string(from) + " does not drive it.");
      return;
    }
    // A dead tank's pose still on its way: there is nothing to move.
    if (!id->object().activeInHierarchy()) return;
    if (!e.hasHeight) e.position.y = id->object().position().y;
    if (const char* why = pose->CheckMove(e.position, world_.unscaledTime())) {
      ++pose->refusedMoves_;
      if (pose->refusedMoves_ <= 3 || pose->refusedMoves_ % 100 == 0) {
        const Vec3 at = id->object().position();
        LogWarning("Pose of object " + std::to_string(e.id) + " refused: " + why + " (" +
                   std::to_string(glm::distance(Vec3(at.x, 0.f, at.z), Vec3(e.position.x, 0.f, e.position.z))) +
                   " units from the host's copy).");
      }
      // Put the owner back where the host has it.
      NetWriter& w = net_.BeginMessage(kMsgPoseRelay);
      w.WriteU8(0xFF);  // tick 255 marks a correction
      WriteEntry(w, *pose, true);
      net_.SendToConnection(from, NetChannel::Unreliable);
      return;
    }
    id->object().SetPositionAndRotation(e.position, Euler(0.f, e.yaw, 0.f));
  }

  // The time a relayed tick stands for on this device: the host's tick number on the tick
  // grid, placed by the least delayed arrival seen (the schedule may creep later by 1 % to
  // follow a slower host clock). So snapshots keep their spacing however the network jitters.
  // (A tick number that went round while nothing arrived for 12 s only moves the schedule.)
  double TickTime(uint8_t tick, double now) {
    if (!tickKnown_) {
      tickKnown_ = true;
      tickCount_ = 0;
    } else {
      tickCount_ += (tick + 0xFF - lastTick_) % 0xFF;
    }
    lastTick_ = tick;
    const double at = static_cast<double>(tickCount_) * net_.settings().tickSeconds();
    const double sample = now - at;
    // A first tick, or a schedule off by more than a second (a new host counts afresh).
    if (lastArrival_ < 0.0 || std::fabs(sample - tickBase_) > 1.0) {
      tickBase_ = sample;
    } else {
      tickBase_ = std::min(tickBase_ + 0.01 * (now - lastArrival_), sample);
    }
    lastArrival_ = now;
    return at + tickBase_;
  }

  void ClientReceive(NetReader& r) {
    const uint8_t tick = r.ReadU8();
    const double now = tick == 0xFF ? world_.unscaledTime() : TickTime(tick, world_.unscaledTime());
    while (r.ok() && r.remaining() > 0) {
      Entry e;
      if (!ReadEntry(r, e)) return;
      NetworkIdentity* id = net_.FindClientObject(e.id);
      if (!id) continue;
      auto* pose = id->object().GetComponent<NetworkPose>();
      if (!pose) continue;
      if (!e.hasHeight) {
        e.position.y = pose->count_ > 0 ? pose->buffer_[static_cast<size_t>(pose->count_ - 1)].position.y
                                        : id->object().position().y;
      }
      if (tick == 0xFF) {
        // The host refused our move: go back to its pose at once.
        id->object().SetPositionAndRotation(e.position, Euler(0.f, e.yaw, 0.f));
        continue;
      }
      if (pose->IsDriver()) continue;
      // The host leaves out poses that stood still (sent twice alike): after such a gap the
      // object stood where it was until one tick before this pose, not moving all along the
      // gap. (A gap after a moving pose is a lost datagram: interpolate across it.)
      const double tickSeconds = net_.settings().tickSeconds();
      if (pose->count_ >= 2) {
        const auto& last = pose->buffer_[static_cast<size_t>(pose->count_ - 1)];
        const auto& before = pose->buffer_[static_cast<size_t>(pose->count_ - 2)];
        if (last.time < now - 1.5 * tickSeconds && last.position == before.position && last.yaw == before.yaw) {
          pose->PushSnapshot(now - tickSeconds, last.position, last.yaw, false);
        }
      }
      pose->PushSnapshot(now, e.position, e.yaw, false);
    }
  }

 private:
  World& world_;
  NetworkSystem& net_;
  std::vector<NetworkPose*> poses_;
  uint8_t tick_ = 0;
  // Client: the host's ticks received so far, unwrapped, and the schedule they follow here.
  bool tickKnown_ = false;
  uint8_t lastTick_ = 0;
  int64_t tickCount_ = 0;
  double tickBase_ = 0.0;
  double lastArrival_ = -1.0;
  double nextHeightKeyframe_ = 0.0;
};

bool NetworkPose::IsDriver() const {
  const NetworkIdentity* id = identity();
  if (!id) return true;
  if (id->localPlayerAuthority) return id->isLocalPlayer() || (id->isServer() && id->connectionToClient() == kLocalConnection);
  return id->isServer();
}

namespace {
// Quantised poses are off by up to 512 / 65535 units per axis; heights compare with room
// for that and for a body settling on the ground.
constexpr float kPoseQuantum = 0.02f;
constexpr float kHeightTolerance = 0.25f;
// Room for a driver's pushes and timing: the budget refills at this much over `maxSpeed`,
// and holds at most this many seconds of driving (poses held back on the way, then bunched).
constexpr float kSpeedSlack = 1.5f;
constexpr float kBudgetSeconds = 0.5f;
}  // namespace

void NetworkPose::ExpectPoseIn(const Vec3& lo, const Vec3& hi) {
  expectArea_ = true;
  areaMin_ = glm::min(lo, hi);
  areaMax_ = glm::max(lo, hi);
}

const char* NetworkPose::CheckMove(const Vec3& to, double now) {
  const Vec3 from = object().position();
  if (keepsHeight && std::fabs(to.y - from.y) > kHeightTolerance) return "it left the ground";
  if (maxSpeed <= 0.f) return nullptr;
  const float cap = maxSpeed * kBudgetSeconds + 0.5f;
  if (budgetTime_ < 0.0) {
    moveBudget_ = cap;  // the host placed it at its spawn: the first pose counts from there
  } else {
    moveBudget_ = std::min(cap, moveBudget_ + maxSpeed * kSpeedSlack * static_cast<float>(std::max(0.0, now - budgetTime_)));
  }
  budgetTime_ = now;
  if (expectArea_) {
    const float room = moveBudget_ + kPoseQuantum;
    if (to.x < areaMin_.x - room || to.x > areaMax_.x + room || to.z < areaMin_.z - room || to.z > areaMax_.z + room) {
      return "it did not start where the host placed it";
    }
    expectArea_ = false;
    moveBudget_ = cap;
    return nullptr;
  }
  const float distance = glm::distance(Vec3(to.x, 0.f, to.z), Vec3(from.x, 0.f, from.z));
  if (distance > moveBudget_ + kPoseQuantum) return "it moved farther than its top speed allows";
  moveBudget_ = std::max(0.f, moveBudget_ - distance);
  return nullptr;
}

void NetworkPose::OnEnable() { PoseStreams::Of(world()).Add(this); }

void NetworkPose::OnDisable() {
  PoseStreams::Of(world()).Remove(this);
  count_ = 0;
}

void NetworkPose::OnDeserialize(NetReader&, bool) {}

void NetworkPose::PushSnapshot(double time, const Vec3& position, float yaw, bool snap) {
  if (snap) count_ = 0;
  if (count_ == static_cast<int>(buffer_.size())) {
    std::move(buffer_.begin() + 1, buffer_.end(), buffer_.begin());
    --count_;
  }
  buffer_[static_cast<size_t>(count_++)] = {time, position, yaw};
}

void NetworkPose::Update() {
  NetworkIdentity* id = identity();
  if (!id || id->netId() == 0) return;
  const double now = world().unscaledTime();
  if (IsDriver()) {
    // Owner's client (not the host): the own pose once per network tick. Sent from here, it
    // leaves in the tick's datagram ahead of the tick's batch of commands.
    if (id->localPlayerAuthority && !id->isServer() && network().networkTickDue()) {
      PoseStreams::Of(world()).SendOwnPose(*this);
    }
    return;
  }
  if (id->isServer() || count_ == 0) return;
  // Draw the object in the past, between the two snapshots around that moment.
  const double renderTime = now - interpolationDelay;
  const Snapshot* older = &buffer_[0];
  const Snapshot* newer = nullptr;
  for (int i = 0; i < count_; ++i) {
    if (buffer_[static_cast<size_t>(i)].time <= renderTime) {
      older = &buffer_[static_cast<size_t>(i)];
    } else {
      newer = &buffer_[static_cast<size_t>(i)];
      break;
    }
  }
  Vec3 p = older->position;
  float yaw = older->yaw;
  if (newer && newer != older && newer->time > older->time && older->time <= renderTime) {
    const float t = static_cast<float>((renderTime - older->time) / (newer->time - older->time));
    p = glm::mix(older->position, newer->position, t);
    yaw = older->yaw + DeltaAngle(older->yaw, newer->yaw) * t;
  } else if (!newer) {
    // Past the newest snapshot (one late or lost): carry on at the last speed for up to
    // one interpolation delay rather than stop and jump when the next one comes.
    const Snapshot& a = buffer_[static_cast<size_t>(count_ - 1)];
    p = a.position;
    yaw = a.yaw;
    if (count_ >= 2) {
      const Snapshot& b = buffer_[static_cast<size_t>(count_ - 2)];
      const double span = a.time - b.time;
      const double ahead = std::min(renderTime - a.time, static_cast<double>(interpolationDelay));
      if (span > 1e-6 && ahead > 0.0) {
        const auto k = static_cast<float>(ahead / span);
        p = a.position + (a.position - b.position) * k;
        yaw = a.yaw + DeltaAngle(b.yaw, a.yaw) * k;
      }
    }
  }
  object().SetPositionAndRotation(p, Euler(0.f, yaw, 0.f));
}

void RegisterNetworkPose() { RegisterComponent<NetworkPose>(); }

}  // namespace platform
