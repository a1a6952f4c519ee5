// The client's host link after a loss (host_link.h holds its states): which hosts it tries,
// when it gives up, and when the game hears of the loss.
#include "platform/networking/network_system.h"

#include <algorithm>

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
  BeginRejoin(previous, hostChallenge_, broken);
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
// one ended or went unanswered; a device that took over asks after the lost host instead.
void NetworkSystem::ServiceLostHost() {
  if (server_) {
    ServiceProbe();
    return;
  }
  if (!hostLink_.rejoining()) return;
  const double now = world_.unscaledTime();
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
    if (client_->state() != NetClient::State::Connecting || client_->hostAnswered() ||
        now < hostLink_.attemptStart + (hostLink_.firstRound() ? kFirstRejoinAttemptSeconds : kRejoinAttemptSeconds)) {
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
  hostLink_.ArmClaim();
  hostLink_.attemptStart = now;
  if (ConnectClient(target, clientConfig_)) return;
  hostLink_.End();  // no socket: the match cannot go on here
  ForgetClientWorld();
  if (listener_.clientDisconnect) listener_.clientDisconnect(DisconnectReason::Timeout);
}

}  // namespace platform
