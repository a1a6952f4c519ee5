// HostLink: how a client gets back into its match after its link to the host was lost with
// the scene kept (host migration, or a link that broke): the hosts it tries in turn, until
// when, with which credentials, and how far it got.
//
//   Off  --Begin-->  Trying  --HostAnswered-->  Answered  --End (its world arrived)-->  Off
//                    Trying  <--AttemptEnded--  Answered
//   any  --End (taken back, gave up, stopped on purpose, or took over as host)-->  Off
//
// The claim (the connection and key this device had at the lost host) is armed for each
// attempt and sent with the next Ready, so that host hands this device's objects back.
//
// The origin is the host whose link broke first: it holds this device's objects for the
// reconnect window, so until then it is the host to go back to, from wherever the device
// plays meanwhile (a host elected by the others, honest or not), and the first one tried
// whenever a later host is lost. Its claim is the connection this device had there.
// Owned by NetworkSystem's client half; plain data and transitions, no I/O. Main thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/networking/transport.h"
#include "platform/networking/types.h"

namespace platform {

class HostLink {
 public:
  enum class Phase : uint8_t {
    Off,       // in touch with its host, or not in a match
    Trying,    // the host is lost: hosts are tried in turn until the deadline
    Answered,  // a host answered and sent its scene; its world is on its way
  };

  Phase phase() const { return phase_; }
  bool rejoining() const { return phase_ != Phase::Off; }
  bool answered() const { return phase_ == Phase::Answered; }

  // --- transitions
  // The host is lost at `now`: tries until `deadline` (unscaled time), the lost host itself
  // among the targets when its link broke (`tryLostHost`). The first attempt waits for the
  // next frame: the game acts on the election first.
  // A live origin goes first (a lost host whose link broke becomes the origin when none is).
  void Begin(ConnectionId previous, uint64_t key, bool tryLostHost, double now, double deadline) {
    phase_ = Phase::Trying;
    gameNotified = false;
    electionDue = kNever;
    connection_ = previous;
    key_ = key;
    ArmClaim();  // claimed at the next host, this device's own included
    if (!OriginLive(now)) origin_.reset();
    if (tryLostHost && !origin_) origin_ = Origin{lastHost, previous, deadline};
    targets_.clear();
    if (origin_) targets_.push_back(origin_->address);
    if (tryLostHost && !targets(lastHost)) targets_.push_back(lastHost);
    next_ = 0;
    deadline_ = deadline;
    attemptStart = now;
  }
  // A host took this device back in: it sent its scene.
  void HostAnswered() {
    if (phase_ == Phase::Trying) phase_ = Phase::Answered;
  }
  // The attempt at one host ended without the world arriving.
  void AttemptEnded() {
    if (phase_ == Phase::Answered) phase_ = Phase::Trying;
  }
  // The one way out: back in the match, given up, stopped, or hosting now.
  void End() {
    phase_ = Phase::Off;
    gameNotified = false;
    electionDue = kNever;
    targets_.clear();
    hasElected_ = false;
  }

  // --- the origin (see the header comment)
  struct Origin {
    NetAddress address;
    ConnectionId connection = kNoConnection;  // this device's connection there
    double until = 0.0;                       // unscaled time its hold on the objects ends
  };
  const std::optional<Origin>& origin() const { return origin_; }
  bool OriginLive(double now) const { return origin_ && now < origin_->until; }
  // Back at the origin, or out of the match: nothing to go back to any more.
  void ForgetOrigin() { origin_.reset(); }

  // --- targets
  // The host the game elected goes first, the others after it (StartClient while rejoining).
  void PutFirst(const NetAddress& host, double now) {
    std::erase(targets_, host);
    targets_.insert(targets_.begin(), host);
    next_ = 1;
    elected_ = host;
    electedAt_ = now;
    hasElected_ = true;
  }
  // The host the game elected has not taken this device in for `seconds` since it was named
  // (it may have gone with the lost host): time to elect the next device. Once per election.
  bool ElectedSilent(double now, double seconds) {
    if (!hasElected_ || phase_ != Phase::Trying || now < electedAt_ + seconds) return false;
    hasElected_ = false;
    std::erase(targets_, elected_);
    next_ = 0;
    return true;
  }
  bool hasTargets() const { return !targets_.empty(); }
  size_t targetCount() const { return targets_.size(); }
  bool targets(const NetAddress& host) const { return std::find(targets_.begin(), targets_.end(), host) != targets_.end(); }
  // The next host to try, in turn; hasTargets() first.
  const NetAddress& NextTarget() { return targets_[next_++ % targets_.size()]; }
  // Whether the attempt under way (the last NextTarget or PutFirst) is the first at its
  // host: that one is short (the new host may just be starting).
  bool firstRound() const { return next_ <= targets_.size(); }

  double deadline() const { return deadline_; }
  void SetDeadline(double deadline) { deadline_ = deadline; }
  ConnectionId lostConnection() const { return connection_; }
  uint64_t lostKey() const { return key_; }

  // --- the claim sent with the next Ready
  void ArmClaim() {
    claimConnection = connection_;
    claimKey = key_;
  }
  // The claim for an attempt at `host`: at the origin, the connection this device had there.
  void ArmClaimFor(const NetAddress& host) {
    ArmClaim();
    if (origin_ && host == origin_->address) claimConnection = origin_->connection;
  }
  void ClearClaim() { claimConnection = kNoConnection; }

  ConnectionId claimConnection = kNoConnection;
  uint64_t claimKey = 0;
  // The host of the last remote StartClient outside a rejoin, then of the last one that took
  // this device back: the host to try again should its link break.
  NetAddress lastHost;
  double attemptStart = 0.0;  // unscaled time the current attempt began
  bool gameNotified = false;  // clientHostLost ran for this loss
  // Going back to the origin after a later host was lost: the election waits until then, in
  // case the origin takes this device back first (kNever: no election waits).
  static constexpr double kNever = std::numeric_limits<double>::infinity();
  double electionDue = kNever;

 private:
  Phase phase_ = Phase::Off;
  std::vector<NetAddress> targets_;
  size_t next_ = 0;
  double deadline_ = 0.0;
  ConnectionId connection_ = kNoConnection;
  uint64_t key_ = 0;
  NetAddress elected_;  // see ElectedSilent
  double electedAt_ = 0.0;
  bool hasElected_ = false;
  std::optional<Origin> origin_;
};

}  // namespace platform
