// The client's host link after a loss (host_link.h holds its states): which hosts it tries,
// when it gives up, and when the game hears of the loss.
#include "platform/networking/network_system.h"

#include <algorithm>
#include <limits>

#include "platform/networking/network_messages.h"

namespace platform {

using namespace net_messages;

namespace {
// An attempt at a host that nobody answers is given up for a fresh one this soon (ENet spaces
// out its own retries ever more widely), at the other host when there are two. The first one
// at each host is shorter: the new host may start listening a moment after this device
// noticed the loss, and is then reached at once.
constexpr double kRejoinAttemptSeconds = 0.5;
constexpr double kFirstRejoinAttemptSeconds = 0.25;
// With one host to try (a dedicated server's players, or a device on its own), an attempt is
// kept longer, ENet resending its connect meanwhile: a host that only stalled answers the
// attempt waiting in its socket the moment it runs again, and is not left a handshake table
// full of abandoned attempts, which would hold up every player's way back.
constexpr double kLoneRejoinAttemptSeconds = 3.0;
// Seconds the elected host has to take this device in before the next device is elected.
constexpr double kElectedSilentSeconds = 3.0;
// How long a device whose host left tries to reach the new host when the match keeps
// nothing for players who are away (reconnectWindow 0).
constexpr double kRejoinWithoutWindowSeconds = 20.0;
}  // namespace

void NetworkSystem::OnClientTransportDisconnect(DisconnectReason reason) {
  if (stoppingClient_ || localClient_) {
    if (listener_.clientDisconnect) listener_.clientDisconnect(reason);
    return;
  }
  if (hostLink_.rejoining()) {
    // An attempt at one of the hosts ended without taking this device back: another one
    // follows while there is time.
    hostLink_.AttemptEnded();
    if (world_.unscaledTime() < hostLink_.deadline()) {
      keepSceneOnStop_ = true;
      StopClient();  // deferred while inside the client's own callbacks; ServiceLostHost follows
      return;
    }
    GiveUpRejoin(reason);
    return;
  }
  if (!clientLoadedScene_ || !listener_.clientHostLost) {
    if (listener_.clientDisconnect) listener_.clientDisconnect(reason);
    return;
  }
  // Lost mid-match. A link that broke may come back: the lost host holds this device's
  // objects for the reconnect window, so it is tried again meanwhile.
  const bool broken = reason == DisconnectReason::Timeout && settings_.reconnectWindow > 0.0;
  const ConnectionId previous = hostConnectionId_;
  const double now = world_.unscaledTime();
  // A host this device reached after its origin was lost (an elected one) is gone, or hands
  // the match back, while the origin may still hold this device's objects: the origin is
  // tried first, and the others are elected from only if it does not take this device back
  // within the time an elected host gets.
  const bool backToOrigin = hostLink_.OriginLive(now) && hostLink_.origin()->address != hostLink_.lastHost;
  BeginRejoin(previous, hostChallenge_, broken);
  if (backToOrigin) {
    LogInfo("Lost the host " + hostLink_.lastHost.ToString() + "; going back to the previous host " +
            hostLink_.origin()->address.ToString() + ", which holds this device's objects.");
    hostLink_.electionDue = now + kElectedSilentSeconds;
    keepSceneOnStop_ = true;
    StopClient();  // deferred while inside the client's own callbacks
    return;
  }
  if (broken) {
    LogInfo("Lost the link to the host; trying it again for " +
            std::to_string(static_cast<int>(settings_.reconnectWindow)) + " s.");
  }
  // With other devices in the match the election runs at once, beside the attempts at the
  // lost host; a device on its own waits out the window first (the break may be its own).
  if (!broken || OtherPeersKnown(previous)) {
    hostLink_.gameNotified = true;
    if (!listener_.clientHostLost(previous, reason) && !broken) {
      hostLink_.End();
      if (listener_.clientDisconnect) listener_.clientDisconnect(reason);
      return;
    }
  }
  keepSceneOnStop_ = true;
  StopClient();  // deferred while inside the client's own callbacks
}

bool NetworkSystem::OtherPeersKnown(ConnectionId self) const {
  const std::vector<MigrationPeer>& peers = peersList_.peers();
  return std::any_of(peers.begin(), peers.end(), [self](const MigrationPeer& p) { return p.connection != self; });
}

void NetworkSystem::BeginRejoin(ConnectionId previous, uint64_t key, bool linkBroke) {
  const double now = world_.unscaledTime();
  hostLink_.Begin(previous, key, linkBroke, now,
                  now + (settings_.reconnectWindow > 0.0 ? settings_.reconnectWindow : kRejoinWithoutWindowSeconds));
}

// The window passed without any host taking this device back.
void NetworkSystem::GiveUpRejoin(DisconnectReason reason) {
  const ConnectionId previous = hostLink_.lostConnection();
  const uint64_t key = hostLink_.lostKey();
  const bool notified = hostLink_.gameNotified;
  hostLink_.End();
  // A device on its own hears of the loss only now (to find that nobody is left to elect).
  if (!notified && listener_.clientHostLost && listener_.clientHostLost(previous, reason)) {
    BeginRejoin(previous, key, /*linkBroke=*/false);
    hostLink_.gameNotified = true;
    keepSceneOnStop_ = true;
    StopClient();
    return;
  }
  if (!client_) ForgetClientWorld();
  if (listener_.clientDisconnect) listener_.clientDisconnect(reason);
}

// Each frame while this device has lost its host: starts the next attempt once the last
// one ended or went unanswered; a device that took over asks after the lost host instead,
// and one that plays at another host than its origin asks after the origin.
void NetworkSystem::ServiceLostHost() {
  if (server_) {
    ServiceProbe();
    return;
  }
  if (!hostLink_.rejoining()) {
    ServiceReturnProbe();
    return;
  }
  const double now = world_.unscaledTime();
  if (!hostLink_.gameNotified && now >= hostLink_.electionDue) {
    // The origin did not take this device back: the match may have moved on without it.
    hostLink_.electionDue = HostLink::kNever;
    hostLink_.gameNotified = true;
    LogInfo("The previous host did not take this device back within " +
            std::to_string(static_cast<int>(kElectedSilentSeconds)) + " s: electing a new host.");
    if (listener_.clientHostLost && listener_.clientHostLost(hostLink_.lostConnection(), DisconnectReason::Timeout)) {
      return;
    }
  }
  if (hostLink_.gameNotified && hostLink_.ElectedSilent(now, kElectedSilentSeconds)) {
    // The elected device went with the host: it leaves the peers list (the lowest connection
    // other than this device's, which is whom every survivor elected), and the survivors
    // elect the next in the same way, so they meet again.
    const ConnectionId previous = hostLink_.lostConnection();
    const std::vector<MigrationPeer>& peers = peersList_.peers();
    const MigrationPeer* gone = nullptr;
    for (const MigrationPeer& p : peers) {
      if (p.connection != previous && p.connection != kLocalConnection && (!gone || p.connection < gone->connection)) gone = &p;
    }
    if (gone) {
      const ConnectionId goneId = gone->connection;
      LogInfo("The elected host (connection " + std::to_string(goneId) + " at the lost host) did not answer within " +
              std::to_string(static_cast<int>(kElectedSilentSeconds)) + " s: electing the next device.");
      peersList_.Drop(goneId);
      if (client_) {
        keepSceneOnStop_ = true;
        StopClient();
      }
      if (listener_.clientHostLost && listener_.clientHostLost(previous, DisconnectReason::Timeout)) return;
      if (!hostLink_.hasTargets()) {  // nobody left to elect, and no lost host to try again
        hostLink_.End();
        ForgetClientWorld();
        if (listener_.clientDisconnect) listener_.clientDisconnect(DisconnectReason::Timeout);
        return;
      }
    }
  }
  if (client_) {
    const double attempt = hostLink_.targetCount() == 1 ? kLoneRejoinAttemptSeconds
                           : hostLink_.firstRound()   ? kFirstRejoinAttemptSeconds
                                                      : kRejoinAttemptSeconds;
    if (client_->state() != NetClient::State::Connecting || client_->hostAnswered() ||
        now < hostLink_.attemptStart + attempt) {
      return;
    }
    keepSceneOnStop_ = true;  // nobody answered: a fresh attempt, on a fresh socket
    StopClient();
  }
  if (now >= hostLink_.deadline()) {
    GiveUpRejoin(DisconnectReason::Timeout);
    return;
  }
  if (!hostLink_.hasTargets() || now <= hostLink_.attemptStart) return;
  const NetAddress target = hostLink_.NextTarget();
  hostLink_.ArmClaimFor(target);
  hostLink_.attemptStart = now;
  if (ConnectClient(target, clientConfig_)) return;
  hostLink_.End();  // no socket: the match cannot go on here
  ForgetClientWorld();
  if (listener_.clientDisconnect) listener_.clientDisconnect(DisconnectReason::Timeout);
}

// A client in a match at another host than its origin (one elected while the origin was
// away): while the origin may still hold this device's objects, it asks whether the origin
// answers again, and goes back to it if so, whatever the host it plays at does. The host it
// leaves may be an honest one that is about to hand the match back too, or one that never
// would.
void NetworkSystem::ServiceReturnProbe() {
  const double now = world_.unscaledTime();
  const std::optional<NetAddress> host = client_ && !localClient_ ? client_->hostAddress() : std::nullopt;
  if (!host || !clientLoadedScene_ || !hostLink_.OriginLive(now)) {
    if (!hostLink_.OriginLive(now)) hostLink_.ForgetOrigin();
    probe_.reset();
    return;
  }
  const HostLink::Origin origin = *hostLink_.origin();
  if (*host == origin.address) {  // the origin's own address: this is where it went on
    hostLink_.ForgetOrigin();
    probe_.reset();
    return;
  }
  if (!Probe(origin.address)) return;
  probe_.reset();
  LogInfo("The previous host " + origin.address.ToString() + " answered: leaving the host " + host->ToString() +
          " to go back to it.");
  const ConnectionId here = hostConnectionId_;
  keepSceneOnStop_ = true;
  StopClient();
  // The origin first (claiming this device's connection there), then the host just left.
  BeginRejoin(here, hostChallenge_, /*linkBroke=*/true);
  hostLink_.gameNotified = true;  // no election: this device knows where its match is
  hostLink_.attemptStart = -std::numeric_limits<double>::infinity();  // at once
}

}  // namespace platform
