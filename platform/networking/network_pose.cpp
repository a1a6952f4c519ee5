#include "platform/networking/network_pose.h"

#include <algorithm>
#include <cmath>

#include "platform/networking/network_system.h"
#include "platform/networking/pose_residual.h"

namespace platform {

// The host-side and client-side halves of the pose stream of one World: the registry of
// streamed objects, the batched relay and the readers. Owned by the World.
//
// Relayed poses build on what the receiver has acknowledged. The host keeps, per
// connection, the last kViewRing "views" it sent: each the table of every pose the client
// holds once it has read that tick's relay (id, x and z on a 3 cm grid, height, yaw, the
// tick that carried it). A relay names the view it builds on (its base, the newest one the
// client acknowledged, or none); the client's acknowledgement of the base also said which of
// the views just before it the client holds (fixed at its first acknowledgement of it), and
// for each object the newest pose among those is what the relay builds on. A relay
// carries the poses the client's share of the tick holds (pose_interest.h), each as its
// residual against that pose carried on at the motion it showed over the ticks since it was
// sent (see pose_residual.h), or in full when the client holds none. A pose left out keeps
// what the base held. The client rebuilds the same views and acknowledges the newest, with
// the mask of those before it, in every pose it sends; a relay whose base it does not hold
// is drawn only for its full poses and not acknowledged, so a lost datagram costs nothing
// but larger residuals until the next acknowledgement. (Without the mask, a pose sent after
// the base's own base and left out of the base would be lost to every later view.)
class PoseStreams : public WorldSystem, public NetworkModule {
  using Known = KnownPose;
  struct View {
    uint8_t tick = 0;
    bool valid = false;
    std::vector<Known> known;  // by rising id
    // Client: the mask its acknowledgements of this view send (fixed at the first, so that
    // the host, whichever of them it counts on, builds on the same views).
    uint8_t declared = 0;
    bool declaredSet = false;
    uint8_t builtOn = 0;  // client: the base it was built on (a copy of its relay keeps `declared`)
  };
  static constexpr size_t kViewRing = 32;
  // Ticks wrap at 255 (not a multiple of the ring): bases older than this are not used, so
  // a base never shares its slot with the view being built.
  static constexpr int kMaxBaseAge = 24;
  // A pose the client got longer ago than this many ticks is sent afresh in full.
  static constexpr int kMaxPoseAge = 60;
  // Views older than the base that the base's acknowledgement said the client holds too
  // (bit k - 1: the view k ticks before the base); none older than kMaxViewAge ticks, so
  // that no slot of the ring was reused meanwhile.
  static constexpr int kHeldViews = 8;
  static constexpr int kMaxViewAge = 30;
  static constexpr uint8_t kNoView = 0xFF;
  // The relay's grid: the u16 quantum times 4 (3.1 cm over 512 units), so that a tank's
  // move between acknowledgements fits a byte.
  static constexpr int kGridShift = 2;
  static constexpr uint16_t kGridSize = 1u << (16 - kGridShift);
  static constexpr int kHeightQuanta = 5;  // height changes below 1 cm are not sent
  static constexpr NetObjectId kMaxNetId = 0x3FFFFFFFu;
  // Host: one pose's claim on a client's ticks (see pose_interest.h).
  struct Wait {
    NetObjectId id;
    float priority;
    uint8_t waited;
  };
  struct Views {
    std::array<View, kViewRing> ring;
    uint8_t acked = kNoView;
    // Host: each pose's claim on this client's ticks (by rising id), and the next tick's.
    std::vector<Wait> waits, nextWaits;
    PoseRelayStats stats;
    uint8_t ackedMask = 0;  // host: the views before `acked` the client holds too
    const View* Find(uint8_t tick) const {
      if (tick == kNoView) return nullptr;
      const View& v = ring[tick % kViewRing];
      return v.valid && v.tick == tick ? &v : nullptr;
    }
    void Reset() {
      for (View& v : ring) v.valid = false;
      acked = kNoView;
      ackedMask = 0;
    }
  };


 public:
  static PoseStreams& Of(World& world) {
    if (PoseStreams* p = world.Instance<PoseStreams>()) return *p;
    auto owned = std::make_unique<PoseStreams>(world);
    PoseStreams* raw = owned.get();
    world.OwnSystem(std::move(owned));
    world.ClaimInstance(raw, InstancePolicy::FirstWins);
    return *raw;
  }

  explicit PoseStreams(World& world) : world_(world), net_(NetworkSystem::Of(world)) { net_.PlugIn(*this); }
  ~PoseStreams() override { net_.Unplug(*this); }

  // The pose stream's two messages: owners' poses to the host, relays to the clients.
  bool HostReceive(MessageType type, ConnectionId from, NetReader& r) override {
    if (type != kMsgPose) return false;
    ServerReceive(from, r);
    return true;
  }
  bool ClientReceive(MessageType type, NetReader& r) override {
    if (type != kMsgPoseRelay) return false;
    ClientReceive(r);
    return true;
  }
  void HostTick() override { ServerTick(); }

  void Add(NetworkPose* p) { poses_.push_back(p); }
  void Remove(NetworkPose* p) { poses_.erase(std::remove(poses_.begin(), poses_.end(), p), poses_.end()); }

  // A pose at full precision (the owner's own, and the host's corrections): packed
  // (object id << 1 | has-height), x and z as u16 over the bounds, yaw as a byte, height (u16).
  void WriteEntry(NetWriter& w, NetworkPose& p, bool withHeight) {
    const Vec3 pos = p.object().position();
    const auto& s = net_.settings();
    w.WritePacked((p.netId() << 1) | (withHeight ? 1u : 0u));
    w.WriteU16(QuantizeToU16(pos.x, s.poseBoundsMin.x, s.poseBoundsMax.x));
    w.WriteU16(QuantizeToU16(pos.z, s.poseBoundsMin.z, s.poseBoundsMax.z));
    w.WriteU8(YawByte(p));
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

  // Owner's client: its pose to the host, after the newest view it holds. The height goes
  // along when it changed, and once a second.
  void SendOwnPose(NetworkPose& p) {
    NetWriter& w = net_.BeginMessage(kMsgPose);
    const uint8_t ack = AckTick();
    w.WriteU8(ack);
    const double now = world_.unscaledTime();
    const float y = p.object().position().y;
    const bool withHeight = std::fabs(y - p.sentY_) > 0.01f || now >= p.nextHeightKeyframe_;
    if (withHeight) {
      p.sentY_ = y;
      p.nextHeightKeyframe_ = now + 1.0;
    }
    WriteEntry(w, p, withHeight);
    WriteHeldMask(w, ack);
    net_.SendToServer(NetChannel::Unreliable);
    ownPoseSent_ = true;
  }

  // Remote client, every network tick: a tick without a pose of its own (no tank, or a
  // dead one) still acknowledges a newer view, alone.
  void ClientTick() override {
    const uint8_t ack = AckTick();
    if (!ownPoseSent_ && ack != lastAckSent_) {
      NetWriter& w = net_.BeginMessage(kMsgPose);
      w.WriteU8(ack);
      WriteHeldMask(w, ack);
      net_.SendToServer(NetChannel::Unreliable);
    }
    lastAckSent_ = ack;
    ownPoseSent_ = false;
  }

  // Host: every tick, one message per remote ready client with the poses it does not drive.
  void ServerTick() {
    // Ticks count on while nothing moves, so receivers keep time by them; 255 marks a
    // correction (and "no view") and is skipped.
    tick_ = static_cast<uint8_t>((tick_ + 1) % 0xFF);
    if (poses_.empty()) return;
    CountStillTicks();
    std::sort(poses_.begin(), poses_.end(), [](const NetworkPose* a, const NetworkPose* b) { return a->netId() < b->netId(); });
    if (interest_) interest_->BeginTick();
    for (ConnectionId conn : net_.connections()) {
      if (conn == kLocalConnection) continue;
      if (views_.size() <= conn) views_.resize(static_cast<size_t>(conn) + 1);
      Views& views = views_[conn];
      if (!net_.IsReady(conn)) {
        views.Reset();
        continue;
      }
      WriteRelay(conn, views);
    }
  }

  // One pose a relay may carry, gathered before the client's share of the tick is chosen.
  struct Candidate {
    NetObjectId id;
    const Known* had;  // what the relay's base holds of it (null: nothing)
    Known sent;        // what the client holds once it reads it
    uint32_t flags;    // the head's code
    uint32_t offset;   // its bytes after the head, in body_
    uint16_t length;
    bool still;        // the client holds it at rest already: nothing to send
  };

  // Host: the client's relay of this tick: the poses it does not drive that its share of the
  // tick holds (see pose_interest.h), each against what the view it acknowledged holds of it.
  // A pose left out keeps, in the new view, what the base held, on both ends alike.
  void WriteRelay(ConnectionId conn, Views& views) {
    const View* baseView = views.Find(views.acked);
    if (baseView && (TickAge(tick_, baseView->tick) > kMaxBaseAge || HoldsGone(*baseView))) baseView = nullptr;
    // What the client holds: the base, and the newer poses of the views before it that it
    // said it holds too (a pose sent after the base's own base, left out of the base), those
    // that are not too old. Both ends know which: the relay names only the base.
    const View* base = nullptr;
    if (baseView) {
      held_.known = baseView->known;
      held_.tick = baseView->tick;
      base = &held_;
      for (int k = 1; k <= kHeldViews && base; ++k) {
        const uint8_t at = TickBack(baseView->tick, k);
        if (!(views.ackedMask & (1u << (k - 1))) || TickAge(tick_, at) > kMaxViewAge) continue;
        const View* v = views.Find(at);
        if (!v || HoldsGone(*v)) {
          base = nullptr;  // afresh, as for a base that holds an object gone
        } else {
          MergeNewer(held_.known, v->known, tick_);
        }
      }
    }
    PoseFocus focus;
    const bool focused = interest_ && interest_->Focus(conn, focus);
    candidates_.clear();
    claims_.clear();
    body_.Clear();
    views.nextWaits.clear();
    size_t b = 0, wi = 0;
    for (NetworkPose* p : poses_) {
      NetworkIdentity* id = p->identity();
      if (!id || id->netId() == 0 || !id->isServer() || !p->object().activeInHierarchy()) continue;
      if (id->connectionToClient() == conn && id->localPlayerAuthority) continue;  // its own
      const NetObjectId netId = id->netId();
      if (base) {
        while (b < base->known.size() && base->known[b].id < netId) ++b;
      }
      Candidate c{};
      c.id = netId;
      c.had = base && b < base->known.size() && base->known[b].id == netId ? &base->known[b] : nullptr;
      const Known now = KnownOf(*p, netId);
      const Known* had = c.had;
      // A pose that has kept its form for two ticks and that the client already holds at
      // rest is left out: the receiver holds it twice, so it neither moves nor extrapolates it.
      c.still = had && p->stillTicks_ >= 2 && had->x == now.x && had->z == now.z && had->yaw == now.yaw &&
                had->y == now.y && had->vx == 0 && had->vz == 0 && had->vyaw == 0;
      // A pose the client has not heard of for long goes in full (and at once): there is
      // little to predict from, and a tick count that went round would mislead.
      const int age = had ? TickAge(tick_, had->tick) : 0;
      const bool stale = !had || age == 0 || age > kMaxPoseAge;
      if (!c.still) {
        const bool withHeight = stale || std::abs(static_cast<int>(now.y) - static_cast<int>(had->y)) > kHeightQuanta;
        c.offset = static_cast<uint32_t>(body_.size());
        c.flags = pose_residual::Write(body_, stale ? nullptr : had, age, now, withHeight, c.sent);
        c.sent.tick = tick_;
        c.length = static_cast<uint16_t>(body_.size() - c.offset);
      }
      while (wi < views.waits.size() && views.waits[wi].id < netId) ++wi;
      Wait w{netId, 0.f, 0};
      if (wi < views.waits.size() && views.waits[wi].id == netId) w = views.waits[wi];
      pose_interest::Claim claim;
      if (!c.still) {
        float share = 1.f;
        if (focused) {
          share = std::max(pose_interest::Share(focus, p->object().position(), limits_), interest_->Importance(conn, *id));
        }
        claim.priority = w.priority + share;
        claim.waited = static_cast<uint8_t>(std::min(w.waited + 1, 255));
        claim.forced = share >= 1.f || stale || claim.waited >= std::clamp(limits_.maxInterval, 1, 254) ||
                       Drifts(*had, age, now, *p);
        claim.bytes = static_cast<uint16_t>(c.length + 2);  // a head is one or two bytes
      }
      candidates_.push_back(c);
      claims_.push_back(claim);
    }
    pose_interest::Choose(claims_, limits_.budgetBytes, order_);

    View& out = views.ring[tick_ % kViewRing];
    out.valid = false;
    out.tick = tick_;
    out.known.clear();
    NetWriter& w = net_.BeginMessage(kMsgPoseRelay);
    w.WriteU8(tick_);
    w.WriteU8(base ? base->tick : kNoView);
    const size_t start = w.size();
    size_t count = 0;
    b = 0;
    NetObjectId previous = 0;
    for (size_t i = 0; i < candidates_.size(); ++i) {
      const Candidate& c = candidates_[i];
      const pose_interest::Claim& claim = claims_[i];
      if (base) {
        while (b < base->known.size() && base->known[b].id < c.id) out.known.push_back(base->known[b++]);
        if (c.had) ++b;
      }
      if (c.still) {
        out.known.push_back(*c.had);
        views.nextWaits.push_back({c.id, 0.f, 0});
        continue;
      }
      if (!claim.send) {
        if (c.had) out.known.push_back(*c.had);
        views.nextWaits.push_back({c.id, claim.priority, claim.waited});
        continue;
      }
      w.WritePacked(((c.id - previous) << pose_residual::kFlagBits) | c.flags);
      w.WriteBytes(body_.bytes().subspan(c.offset, c.length));
      out.known.push_back(c.sent);
      views.nextWaits.push_back({c.id, 0.f, 0});
      previous = c.id;
      ++count;
    }
    if (base) {
      while (b < base->known.size()) out.known.push_back(base->known[b++]);
    }
    out.valid = true;
    std::swap(views.waits, views.nextWaits);
    if (count > 0) {
      views.stats.relays++;
      views.stats.largestPoseBytes = std::max(views.stats.largestPoseBytes, w.size() - start);
      net_.SendToConnection(conn, NetChannel::Unreliable);
    }
  }

  // Host: whether the client, predicting from `had` (`age` ticks old), would draw the object
  // farther from `now` than the limits allow: it stopped (the client's pose moves on), or
  // it turned or sped up away from the prediction.
  bool Drifts(const Known& had, int age, const Known& now, const NetworkPose& p) const {
    const bool moving = had.vx != 0 || had.vz != 0 || had.vyaw != 0;
    if (moving && p.stillTicks_ >= 1) return true;
    const pose_residual::Predicted at = pose_residual::Predict(had, age);
    const auto& s = net_.settings();
    const float step = (s.poseBoundsMax.x - s.poseBoundsMin.x) / static_cast<float>(kGridSize);
    const auto off = static_cast<float>(std::max(std::abs(now.x - at.x), std::abs(now.z - at.z)));
    return off * step > limits_.maxDrift;
  }

  // Host: true when `view` holds the pose of an object that has left. A relay built on it
  // would carry that pose on into every later view, here and on the client (which copies
  // what a relay leaves out), so the views of a long-lived connection would fill with the
  // objects of every match it played. A relay without a base starts both sides afresh.
  bool HoldsGone(const View& view) const {
    for (const Known& k : view.known) {
      if (!net_.FindServerObject(k.id)) return true;
    }
    return false;
  }

  // Host: before a tick's relay, counts the ticks each pose has kept its quantised form.
  void CountStillTicks() {
    const auto& s = net_.settings();
    for (NetworkPose* p : poses_) {
      const Vec3 pos = p->object().position();
      const uint64_t key = static_cast<uint64_t>(QuantizeToU16(pos.x, s.poseBoundsMin.x, s.poseBoundsMax.x)) |
                           static_cast<uint64_t>(QuantizeToU16(pos.z, s.poseBoundsMin.z, s.poseBoundsMax.z)) << 16 |
                           static_cast<uint64_t>(QuantizeToU16(pos.y, s.poseBoundsMin.y, s.poseBoundsMax.y)) << 32 |
                           static_cast<uint64_t>(YawByte(*p)) << 48;
      if (key == p->sentKey_) {
        if (p->stillTicks_ < 255) ++p->stillTicks_;
      } else {
        p->sentKey_ = key;
        p->stillTicks_ = 0;
      }
    }
  }

  // Host: an owner's pose message: the acknowledgement, the pose (none: an acknowledgement
  // alone), then the mask of the views before the acknowledged one that the client holds
  // (none: all of them; a pose is longer than one byte, so a lone byte is the mask).
  void ServerReceive(ConnectionId from, NetReader& r) {
    const uint8_t ack = r.ReadU8();
    if (!r.ok()) return;
    Entry e;
    const bool hasEntry = r.remaining() > 1;
    if (hasEntry && !ReadEntry(r, e)) {
      r.Fail();
      return;
    }
    const uint8_t ackMask = r.remaining() == 1 ? r.ReadU8() : 0xFF;
    if (!r.Complete()) {
      r.Fail();
      return;
    }
    if (views_.size() > from) {
      Views& views = views_[from];
      if (ack == kNoView) {
        views.Reset();  // a client that holds nothing (it just joined, or came back)
      } else if (views.Find(ack)) {
        views.acked = ack;
        views.ackedMask = ackMask;
      }
    }
    if (!hasEntry) return;  // an acknowledgement alone
    NetworkIdentity* id = net_.FindServerObject(e.id);
    if (!id) return;  // gone meanwhile
    auto* pose = id->object().GetComponent<NetworkPose>();
    if (!pose || !id->localPlayerAuthority || id->connectionToClient() != from) {
      net_.Refuse(from, "Pose for object " + std::to_string(e.id) + " refused: connection " +
                            std::to_string(from) + " does not drive it.");
      return;
    }
    net_.NoteDriving(from);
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
      // Moves faster than the tank can drive count toward the sender's fault window (the
      // lines above are the log), so a client that keeps teleporting is cut off. One in four:
      // an honest owner's poses still on their way when the host put it back are refused a
      // few in a row. (Poses from before a respawn, refused while the host waits for the
      // first one from the spawn, are no one's fault.)
      if (std::string_view(why).starts_with("it moved farther") && ++pose->speedRefusals_ % 4 == 0) {
        net_.CountRuleBreak(from, "poses its tank cannot reach");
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
    if (tick == 0xFF) {
      // The host refused our move: go back to its pose at once.
      Entry e;
      if (!ReadEntry(r, e) || !r.Complete()) {
        r.Fail();
        return;
      }
      NetworkIdentity* id = net_.FindClientObject(e.id);
      if (!id) return;
      if (!e.hasHeight) e.position.y = id->object().position().y;
      id->object().SetPositionAndRotation(e.position, Euler(0.f, e.yaw, 0.f));
      return;
    }
    const uint8_t baseTick = r.ReadU8();
    if (!r.ok()) return;
    if (links_ != net_.clientLinks()) {
      links_ = net_.clientLinks();  // another host, or the same one anew: its ticks start over
      clientViews_.Reset();
    }
    // The base, with the newer poses of the views before it that this client's
    // acknowledgements of the base said it holds (and that are not too old), as the host
    // builds it. A base never acknowledged cannot be the host's.
    const View* base = nullptr;
    const View* baseView = baseTick == kNoView ? nullptr : clientViews_.Find(baseTick);
    if (baseView && baseView->declaredSet) {
      held_.known = baseView->known;
      held_.tick = baseTick;
      base = &held_;
      for (int k = 1; k <= kHeldViews && base; ++k) {
        const uint8_t at = TickBack(baseTick, k);
        if (!(baseView->declared & (1u << (k - 1))) || TickAge(tick, at) > kMaxViewAge) continue;
        const View* v = clientViews_.Find(at);
        if (!v) {
          base = nullptr;  // one this client no longer holds: the relay cannot be read
        } else {
          MergeNewer(held_.known, v->known, tick);
        }
      }
    }
    View& out = clientViews_.ring[tick % kViewRing];
    // Without its base (lost, or too old) the relay's deltas cannot be read: only its full
    // poses are drawn, and its view is not kept or acknowledged.
    const bool complete = baseTick == kNoView || base;
    if (complete) {
      // A copy of a relay already read rebuilds the same view: what this client said it holds
      // besides stays as the host may have heard it.
      if (!(out.valid && out.tick == tick && out.builtOn == baseTick)) out.declaredSet = false;
      out.valid = false;
      out.tick = tick;
      out.builtOn = baseTick;
      out.known.clear();
    }
    const double now = TickTime(tick, world_.unscaledTime());
    const auto& s = net_.settings();
    size_t b = 0;
    NetObjectId previous = 0;
    while (r.ok() && r.remaining() > 0) {
      const uint32_t head = r.ReadPacked();
      const uint32_t step = head >> pose_residual::kFlagBits;
      if (step == 0 || step > kMaxNetId - previous) {
        r.Fail();  // ids must rise
        return;
      }
      const NetObjectId netId = previous + step;
      previous = netId;
      if (complete && base) {
        while (b < base->known.size() && base->known[b].id < netId) out.known.push_back(base->known[b++]);
      }
      const Known* had = complete && base && b < base->known.size() && base->known[b].id == netId ? &base->known[b++] : nullptr;
      const uint32_t flags = head & ((1u << pose_residual::kFlagBits) - 1);
      Known k;
      k.id = netId;
      const int age = had ? TickAge(tick, had->tick) : 1;
      // The host writes a pose whose tick went round in full.
      if (had && age == 0 && (flags & 7u) != pose_residual::kFull) {
        r.Fail();
        return;
      }
      const bool known = pose_residual::Read(r, flags, had, age, kGridSize, k);
      k.tick = tick;
      // A residual against a pose its own base does not hold.
      if (r.ok() && !known && complete) r.Fail();
      if (!r.ok()) return;
      if (complete) out.known.push_back(k);
      if (known) Apply(k, now, s);
    }
    if (!r.ok() || !complete) return;
    if (base) {
      while (b < base->known.size()) out.known.push_back(base->known[b++]);
    }
    out.valid = true;
    newestView_ = tick;
  }

 private:
  static int TickAge(uint8_t now, uint8_t then) { return (now + 0xFF - then) % 0xFF; }
  static uint8_t TickBack(uint8_t tick, int k) { return static_cast<uint8_t>((tick + 0xFF - k) % 0xFF); }
  static uint8_t YawByte(NetworkPose& p) {
    return static_cast<uint8_t>(std::lround(YawOf(p.object().rotation()) * 256.f / 360.f) & 0xFF);
  }

  Known KnownOf(NetworkPose& p, NetObjectId netId) const {
    const Vec3 pos = p.object().position();
    const auto& s = net_.settings();
    Known k;
    k.id = netId;
    k.x = static_cast<uint16_t>(QuantizeToU16(pos.x, s.poseBoundsMin.x, s.poseBoundsMax.x) >> kGridShift);
    k.z = static_cast<uint16_t>(QuantizeToU16(pos.z, s.poseBoundsMin.z, s.poseBoundsMax.z) >> kGridShift);
    k.y = QuantizeToU16(pos.y, s.poseBoundsMin.y, s.poseBoundsMax.y);
    k.yaw = YawByte(p);
    return k;
  }

  // The newest view this client holds, for its acknowledgements (none on a new link).
  uint8_t AckTick() const {
    return links_ == net_.clientLinks() && clientViews_.Find(newestView_) ? newestView_ : kNoView;
  }
  // The end of a pose message that acknowledges view `ack`: which of the kHeldViews views
  // before it this client holds too, left out when it holds them all (most often).
  void WriteHeldMask(NetWriter& w, uint8_t ack) {
    if (ack == kNoView) return;
    View& acked = clientViews_.ring[ack % kViewRing];
    if (!acked.declaredSet) {
      acked.declared = 0;
      for (int k = 1; k <= kHeldViews; ++k) {
        if (clientViews_.Find(TickBack(ack, k))) acked.declared |= static_cast<uint8_t>(1u << (k - 1));
      }
      acked.declaredSet = true;
    }
    if (acked.declared != 0xFF) w.WriteU8(acked.declared);
  }

  // Into `into` (by rising id), the poses of `from` that are newer there (sent at a later
  // tick, seen from relay tick `now`) or missing.
  void MergeNewer(std::vector<Known>& into, const std::vector<Known>& from, uint8_t now) {
    merged_.clear();
    size_t a = 0, b = 0;
    while (a < into.size() || b < from.size()) {
      if (b == from.size() || (a < into.size() && into[a].id < from[b].id)) {
        merged_.push_back(into[a++]);
      } else if (a == into.size() || from[b].id < into[a].id) {
        merged_.push_back(from[b++]);
      } else {
        merged_.push_back(TickAge(now, from[b].tick) < TickAge(now, into[a].tick) ? from[b] : into[a]);
        ++a, ++b;
      }
    }
    std::swap(into, merged_);
  }

  // A relayed pose reaches the object it names (if this device has it and does not drive it).
  void Apply(const Known& k, double now, const NetworkSettings& s) {
    NetworkIdentity* id = net_.FindClientObject(k.id);
    if (!id) return;
    auto* pose = id->object().GetComponent<NetworkPose>();
    if (!pose || pose->IsDriver()) return;
    ++pose->relaysReceived_;
    const auto cell = [](uint16_t v) { return static_cast<uint16_t>((v << kGridShift) | (1u << (kGridShift - 1))); };
    const Vec3 position(DequantizeFromU16(cell(k.x), s.poseBoundsMin.x, s.poseBoundsMax.x),
                        DequantizeFromU16(k.y, s.poseBoundsMin.y, s.poseBoundsMax.y),
                        DequantizeFromU16(cell(k.z), s.poseBoundsMin.z, s.poseBoundsMax.z));
    const float yaw = static_cast<float>(k.yaw) * 360.f / 256.f;
    // The host leaves out poses that stood still (sent twice alike): after such a gap the
    // object stood where it was until one tick before this pose, not moving all along the
    // gap. (A gap after a moving pose is a lost datagram: interpolate across it.)
    const double tickSeconds = s.tickSeconds();
    if (pose->count_ >= 2) {
      const auto& last = pose->buffer_[static_cast<size_t>(pose->count_ - 1)];
      const auto& before = pose->buffer_[static_cast<size_t>(pose->count_ - 2)];
      if (last.time < now - 1.5 * tickSeconds && last.position == before.position && last.yaw == before.yaw) {
        pose->PushSnapshot(now - tickSeconds, last.position, last.yaw, false);
      }
    }
    pose->PushSnapshot(now, position, yaw, false);
  }

  friend size_t PoseViewEntries(World& world, ConnectionId conn);
  friend void SetPoseInterest(World& world, PoseInterest* interest);
  friend PoseRelayLimits& PoseRelayLimitsOf(World& world);
  friend PoseRelayStats PoseRelayStatsOf(World& world, ConnectionId conn, bool restart);

  World& world_;
  NetworkSystem& net_;
  std::vector<NetworkPose*> poses_;
  // Host: the relay being chosen: its candidates, their claims, the order of the due ones,
  // and the candidates' bytes after their heads.
  std::vector<Candidate> candidates_;
  std::vector<pose_interest::Claim> claims_;
  std::vector<uint32_t> order_;
  NetWriter body_{512};
  // The view a relay builds on (its base and the views it adds), and scratch for merging.
  View held_;
  std::vector<Known> merged_;
  PoseInterest* interest_ = nullptr;
  PoseRelayLimits limits_;
  uint8_t tick_ = 0;
  std::vector<Views> views_;  // host: by connection id
  // Client: the views rebuilt from the host's relays, the newest, and what was acknowledged.
  Views clientViews_;
  uint8_t newestView_ = kNoView;
  uint8_t lastAckSent_ = kNoView;
  bool ownPoseSent_ = false;
  uint32_t links_ = 0;
  // Client: the host's ticks received so far, unwrapped, and the schedule they follow here.
  bool tickKnown_ = false;
  uint8_t lastTick_ = 0;
  int64_t tickCount_ = 0;
  double tickBase_ = 0.0;
  double lastArrival_ = -1.0;
};

size_t PoseViewEntries(World& world, ConnectionId conn) {
  const PoseStreams& streams = PoseStreams::Of(world);
  const PoseStreams::Views* views = &streams.clientViews_;
  if (conn != kNoConnection) {
    if (conn >= streams.views_.size()) return 0;
    views = &streams.views_[conn];
  }
  size_t most = 0;
  for (const PoseStreams::View& v : views->ring) {
    if (v.valid) most = std::max(most, v.known.size());
  }
  return most;
}

void SetPoseInterest(World& world, PoseInterest* interest) { PoseStreams::Of(world).interest_ = interest; }

PoseRelayLimits& PoseRelayLimitsOf(World& world) { return PoseStreams::Of(world).limits_; }

PoseRelayStats PoseRelayStatsOf(World& world, ConnectionId conn, bool restart) {
  PoseStreams& streams = PoseStreams::Of(world);
  if (conn >= streams.views_.size()) return {};
  const PoseRelayStats stats = streams.views_[conn].stats;
  if (restart) streams.views_[conn].stats = {};
  return stats;
}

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
  const float distance = glm::distance(Vec3(to.x, 0.f, to.z), Vec3(from.x, 0.f, from.z));
  if (expectArea_) {
    const float room = moveBudget_ + kPoseQuantum;
    const bool inArea =
        to.x >= areaMin_.x - room && to.x <= areaMax_.x + room && to.z >= areaMin_.z - room && to.z <= areaMax_.z + room;
    // The owner may also start where the host has its copy: the host put it back there after
    // a refused pose, or placed it outside the area itself (a full area's rings around it).
    // Refusing that too would refuse every pose of the new life.
    if (!inArea && distance > room) return "it did not start where the host placed it";
    expectArea_ = false;
    moveBudget_ = inArea ? cap : std::max(0.f, moveBudget_ - distance);
    return nullptr;
  }
  if (distance > moveBudget_ + kPoseQuantum) return "it moved farther than its top speed allows";
  moveBudget_ = std::max(0.f, moveBudget_ - distance);
  return nullptr;
}

void NetworkPose::OnEnable() { PoseStreams::Of(world()).Add(this); }

void NetworkPose::OnDisable() {
  PoseStreams::Of(world()).Remove(this);
  count_ = 0;
  trailCount_ = 0;  // a respawn starts a new trail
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
  if (id->isServer() && now - trailTime_ >= 0.1) {
    trailTime_ = now;
    trail_[trailNext_] = object().position();
    trailNext_ = (trailNext_ + 1) % trail_.size();
    trailCount_ = std::min(trailCount_ + 1, trail_.size());
  }
  if (IsDriver()) {
    // Owner's client (not the host): the own pose once per network tick. Sent from here, it
    // leaves in the tick's datagram ahead of the tick's batch of commands.
    // On its way back to a host (its world not there yet) the host does not take the
    // object as this connection's yet: a pose would only be refused and counted against it.
    if (id->localPlayerAuthority && !id->isServer() && network().networkTickDue() && !network().clientRejoining()) {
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
    // one interpolation delay rather than stop and jump when the next one comes. With still
    // nothing after that the object has stopped (its last copies lost, and a standing pose is
    // not sent again): ease back over one more delay to the last pose received, so it is not
    // left drawn where it never went. An object the host sends less often (a far one, its
    // poses four ticks apart or more) is carried on for as long as they come apart, up to a
    // second.
    const Snapshot& a = buffer_[static_cast<size_t>(count_ - 1)];
    p = a.position;
    yaw = a.yaw;
    if (count_ >= 2) {
      const Snapshot& b = buffer_[static_cast<size_t>(count_ - 2)];
      const double span = a.time - b.time;
      const double past = renderTime - a.time;
      // (Poses a few ticks apart are a near object's with one or two datagrams lost.)
      const double farApart = 4.0 * network().settings().tickSeconds();
      const double delay = span >= farApart ? std::max<double>(interpolationDelay, std::min(span, 1.0)) : interpolationDelay;
      const double ahead = past <= delay ? past : std::max(0.0, 2.0 * delay - past);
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
